/*
 * Builds and refreshes the controls for one instance's memory, garbage collector preset, JVM
 * options and Java path. The constructor lays the widgets out once and takes the page's own text
 * inputs in among them; `show_instance` then sets texts, visibility and click handlers for the
 * instance it is given. Handlers send requests to the backend and leave the view untouched, so a
 * changed setting shows once `show_instance` runs with a newer view. The free functions turn typed
 * text and Java versions into the decisions both steps use, and the progress of a Java search is
 * kept in the shared `JavaResolveCache` model.
 */
#include "frontend/pages/instances/runtime.hpp"

#include <QBoxLayout>
#include <QPointer>
#include <initializer_list>
#include <limits>

#include "frontend/ids.hpp"
#include "frontend/pages/instances/page.hpp"
#include "frontend/theme.hpp"
#include "i18n/text.hpp"
#include "utils/text/text.hpp"

namespace frontend::pages::instances {

namespace {

using i18n::text::Format;
using i18n::text::Text;
namespace rq = msg::request;
using Gc = instance::user_settings::JvmGcOpts;

namespace texts {
// Each entry holds the English wording, then the Russian one; the type given to `Format` is that
// of the value filled in at `{}`, so both wordings need the placeholder.
constexpr Format<std::uint64_t> EFFECTIVE_MEMORY{"Effective memory: {} MB",
                                                 "Текущая память: {} МБ"};
constexpr Format<std::uint64_t> DEFAULT_MEMORY{"Default memory: {} MB",
                                               "Память по умолчанию: {} МБ"};
constexpr Text SET_MEMORY{"Set Memory", "Задать память"};
constexpr Text DEFAULT{"Default", "По умолчанию"};
constexpr Format<std::uint64_t> MEMORY_TOO_SMALL{"Memory must be at least {} MB",
                                                 "Память должна быть не меньше {} МБ"};
constexpr Text GC_PRESET{"GC options preset", "Пресет опций GC"};
constexpr Format<std::string_view> GC_DEFAULT{"Default ({})", "По умолчанию ({})"};
constexpr Text GC_NONE{"None", "Нет"};
constexpr Text JVM_OPTIONS{"Additional JVM options", "Дополнительные опции JVM"};
constexpr Text SAVE{"Save", "Сохранить"};
constexpr Format<std::string> REQUIRES_JAVA{"Requires Java {}", "Требуется Java {}"};
constexpr Text SET_PATH{"Set Path", "Задать путь"};
constexpr Text FIND{"Find", "Найти"};
constexpr Text BROWSE{"Browse", "Выбрать"};
constexpr Text RESOLVING{"Resolving...", "Определение..."};
constexpr Text NOT_FOUND{"Java not found", "Java не найдена"};
constexpr Text WAIT_FOR_INSTALL{"Wait for the local install to finish before configuring Java.",
                                "Дождитесь завершения локальной установки, чтобы настроить Java."};
}  // namespace texts

// Without an effective memory the game gets this many MiB.
constexpr std::uint64_t FALLBACK_MEMORY_MB = 4096;
constexpr std::uint64_t ZGC_MIN_JAVA = 21;
// Compared with the effective memory in `default_gc_name`; 8192 itself is already enough.
constexpr std::uint64_t ZGC_DEFAULT_MIN_MEMORY_MB = 8192;
// The order here is the order of the buttons: `show_instance` pairs entry i with `gc_buttons_[i]`,
// so the two arrays must keep the same length.
constexpr Gc PRESETS[] = {Gc::Default, Gc::Zgc, Gc::G1gc, Gc::None};

// A missing version is treated like an unreadable one: "21" gives 21, while "1.8", "17.0.1" and no
// version at all give 8, which also keeps ZGC from being offered.
std::uint64_t java_major(const std::optional<std::string>& version) {
    // Versions that are not plain numbers count as Java 8.
    auto parsed = version ? parse_unsigned(*version) : std::nullopt;
    return parsed.value_or(8);
}

// Inputs take the section's whole width, their buttons the line below: a
// 24 rem panel leaves no room for both side by side in every language.
QWidget* button_group(std::initializer_list<QWidget*> buttons) {
    return widgets::button_flow(buttons, theme::rem(0.25));
}

QLabel* muted(QWidget* parent, int size) {
    return widgets::wrapping(parent, {size, 400, theme::palette().muted_text});
}

// Takes a page input into this section.
widgets::TextInput* adopt(widgets::TextInput* input, QWidget* parent, std::string_view id) {
    // Qt makes the input a child of the section, to be deleted with it, although the page keeps
    // its own pointer to it. The section therefore has to last as long as the page uses its
    // inputs.
    input->setParent(parent);
    input->setMinimumWidth(theme::rem(4));
    // Qt hides a widget when its parent changes, so without this the input would stay invisible.
    input->show();
    widgets::set_id(input, id);
    return input;
}

}  // namespace

// Reads a whole decimal number, with one optional leading plus: "+512" gives 512. Empty text, a
// lone "+", a sign of minus, blanks, other characters and values beyond 64 bits give no value, so
// callers must trim first.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap round silently. With
        // 1844674407370955161 read so far, a next digit 5 gives exactly the 64-bit maximum and
        // passes, while a 6 is refused.
        if (value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Sorts the typed text into three cases that both the hint and the save button rely on. Blank text
// and text that is no number, such as "4 GB", mean Clear, not an error; a number below
// `MIN_MEMORY_MB` is TooSmall, and the minimum itself is accepted.
MemoryInput read_memory_input(std::string_view text) {
    auto value = parse_unsigned(utils::text::trim_white_space(text));
    if (!value) {
        return {MemoryInput::Kind::Clear, 0};
    }
    if (*value < MIN_MEMORY_MB) {
        return {MemoryInput::Kind::TooSmall, *value};
    }
    return {MemoryInput::Kind::Set, *value};
}

// The key becomes part of the preset button's id, so it is fixed text, independent of the button's
// label and language.
std::string_view gc_preset_key(instance::user_settings::JvmGcOpts preset) {
    switch (preset) {
        case Gc::Default:
            return "default";
        case Gc::Zgc:
            return "zgc";
        case Gc::G1gc:
            return "g1gc";
        case Gc::None:
            return "none";
    }
    // Reached only by a value outside the enumeration; the switch has no default branch, which
    // lets a compiler warn when a new preset is not handled.
    return "default";
}

bool offers_zgc(const std::optional<std::string>& required_java_version) {
    return java_major(required_java_version) >= ZGC_MIN_JAVA;
}

// Names the collector shown in brackets on the Default button. Java 21 with 8192 MB gives ZGC;
// Java 21 with 8191 MB, Java 17 with 16384 MB, or an unknown effective memory give G1GC.
std::string_view default_gc_name(const std::optional<std::string>& required_java_version,
                                 std::optional<std::uint64_t> effective_memory_mb) {
    bool zgc = offers_zgc(required_java_version) && effective_memory_mb &&
               *effective_memory_mb >= ZGC_DEFAULT_MIN_MEMORY_MB;
    return zgc ? "ZGC" : "G1GC";
}

// Creates the widgets without any instance data: button labels, most ids and the handlers come
// with the first `show_instance`. The page's inputs must already exist, because they are moved
// into this layout here.
RuntimeSection::RuntimeSection(InstancesPage& page,
                               std::shared_ptr<file_chooser::FileChooser> chooser, QWidget* parent)
    : QWidget(parent), chooser_(std::move(chooser)) {
    const auto& in = page.inputs();
    auto* layout = widgets::column(this, 0, theme::rem(0.75));

    auto* memory_block = new QVBoxLayout;
    memory_block->setSpacing(theme::rem(0.25));
    effective_ = muted(this, theme::TEXT_SMALL);
    widgets::set_id(effective_, ids::EFFECTIVE_MEMORY);
    default_ = muted(this, theme::TEXT_SMALL);
    widgets::set_id(default_, ids::DEFAULT_MEMORY);
    memory_ = adopt(in.memory, this, ids::MEMORY_INPUT);
    save_memory_ = new widgets::Button(this);
    clear_memory_ = new widgets::Button(this);
    memory_hint_ = widgets::wrapping(this, {theme::TEXT_SMALL, 400, theme::palette().danger});
    widgets::set_id(memory_hint_, ids::MEMORY_HINT);
    memory_block->addWidget(effective_);
    memory_block->addWidget(default_);
    memory_block->addWidget(memory_);
    memory_block->addWidget(button_group({save_memory_, clear_memory_}));
    memory_block->addWidget(memory_hint_);
    layout->addLayout(memory_block);
    // Connected only after the hint and the save button exist, as the slot uses both. With `this`
    // as the context, Qt drops the connection when the section is destroyed.
    connect(memory_, &QLineEdit::textChanged, this, [this] { update_memory_hint(); });

    auto* gc_block = new QVBoxLayout;
    gc_block->setSpacing(theme::rem(0.5));
    gc_title_ = widgets::label(this, widgets::body());
    gc_block->addWidget(gc_title_);
    auto* gc_row = new QWidget(this);
    auto* flow = new widgets::FlowLayout(gc_row, theme::rem(0.5));
    for (auto*& b : gc_buttons_) {
        b = new widgets::Button(gc_row);
        flow->addWidget(b);
    }
    gc_block->addWidget(gc_row);
    layout->addLayout(gc_block);

    auto* jvm_block = new QVBoxLayout;
    jvm_block->setSpacing(theme::rem(0.5));
    jvm_title_ = widgets::label(this, widgets::body());
    jvm_options_ = adopt(in.jvm_options, this, ids::JVM_OPTIONS_INPUT);
    save_jvm_ = new widgets::Button(this);
    clear_jvm_ = new widgets::Button(this);
    jvm_block->addWidget(jvm_title_);
    jvm_block->addWidget(jvm_options_);
    jvm_block->addWidget(button_group({save_jvm_, clear_jvm_}));
    layout->addLayout(jvm_block);

    auto* java_block = new QVBoxLayout;
    java_block->setSpacing(theme::rem(0.5));
    java_title_ =
        widgets::label(this, {theme::TEXT_BODY, 600, theme::palette().foreground}, "Java");
    java_block->addWidget(java_title_);
    // The required version, the path input, its buttons and the search state share this one
    // parent, so `show_instance` can swap them all for the waiting text with a single visibility
    // change.
    java_controls_ = new QWidget(this);
    auto* controls = widgets::column(java_controls_, 0, theme::rem(0.5));
    java_required_ = muted(java_controls_, theme::TEXT_XSMALL);
    widgets::set_id(java_required_, ids::JAVA_REQUIRED);
    controls->addWidget(java_required_);
    java_path_ = adopt(in.java_path, java_controls_, ids::JAVA_PATH_INPUT);
    java_set_ = new widgets::Button(java_controls_);
    java_find_ = new widgets::Button(java_controls_);
    java_browse_ = new widgets::Button(java_controls_);
    controls->addWidget(java_path_);
    controls->addWidget(button_group({java_set_, java_find_, java_browse_}));
    java_state_ = muted(java_controls_, theme::TEXT_XSMALL);
    widgets::set_id(java_state_, ids::JAVA_STATE);
    controls->addWidget(java_state_);
    java_block->addWidget(java_controls_);
    java_wait_ = muted(this, theme::TEXT_XSMALL);
    widgets::set_id(java_wait_, ids::JAVA_WAIT);
    java_block->addWidget(java_wait_);
    layout->addLayout(java_block);
    // The adopted input may already hold text, and `textChanged` reports only later edits, so the
    // hint and the button get their first state here.
    update_memory_hint();
}

// Keeps the hint and the save button in step with the typed text: a too small number shows the
// hint and disables the button. Blank or unreadable text leaves it enabled, because saving that
// clears the setting.
void RuntimeSection::update_memory_hint() {
    auto input = read_memory_input(memory_->text_std());
    bool too_small = input.kind == MemoryInput::Kind::TooSmall;
    widgets::set_text(memory_hint_, texts::MEMORY_TOO_SMALL(MIN_MEMORY_MB));
    memory_hint_->setVisible(too_small);
    save_memory_->setEnabled(!too_small);
}

// May be called again with another instance or newer data, so ids, texts, visibility and handlers
// are all set from `view` each time. The text inputs are not written here, which keeps what the
// user is typing across renders.
void RuntimeSection::show_instance(const msg::InstanceView& view,
                                   const bridge::handle::BackendSender& sender,
                                   model::Model<entity::JavaResolveCache> java_model) {
    const auto& h = view.handle.as_str();
    // Handlers run after this call has returned, when `view` may be gone, so they capture this
    // copy; `h` serves only during the call.
    const auto handle = view.handle;

    widgets::set_text(effective_,
                      texts::EFFECTIVE_MEMORY(view.effective_xmx_mb.value_or(FALLBACK_MEMORY_MB)));
    default_->setVisible(view.default_xmx_mb.has_value());
    if (view.default_xmx_mb) {
        widgets::set_text(default_, texts::DEFAULT_MEMORY(*view.default_xmx_mb));
    }
    widgets::set_id(save_memory_, ids::save_memory(h));
    widgets::set_id(clear_memory_, ids::clear_memory(h));
    save_memory_->set_label(texts::SET_MEMORY.get());
    clear_memory_->set_label(texts::DEFAULT.get());
    update_memory_hint();
    // The text is read at the click, not now, so the request carries what was typed last. The
    // handler sorts it again itself and sends nothing for a too small number, rather than relying
    // on the button being disabled.
    save_memory_->on_click([sender, handle, input = memory_] {
        auto memory = read_memory_input(input->text_std());
        switch (memory.kind) {
            case MemoryInput::Kind::TooSmall:
                return;
            case MemoryInput::Kind::Clear:
                // No value takes the instance's own setting away, the same request the Default
                // button sends.
                sender.send(rq::SetInstanceMemory{handle, std::nullopt});
                return;
            case MemoryInput::Kind::Set:
                sender.send(rq::SetInstanceMemory{handle, memory.mb});
                return;
        }
    });
    clear_memory_->on_click([sender, handle] {
        sender.send(rq::SetInstanceMemory{handle, std::nullopt});
    });

    widgets::set_text(gc_title_, texts::GC_PRESET.get());
    bool zgc = offers_zgc(view.java_version);
    for (std::size_t i = 0; i < std::size(PRESETS); ++i) {
        auto preset = PRESETS[i];
        auto* b = gc_buttons_[i];
        widgets::set_id(b, ids::jvm_gc_args(gc_preset_key(preset), h));
        switch (preset) {
            case Gc::Default:
                b->set_label(
                    texts::GC_DEFAULT(default_gc_name(view.java_version, view.effective_xmx_mb)));
                break;
            case Gc::Zgc:
                b->set_label("ZGC");
                break;
            case Gc::G1gc:
                b->set_label("G1GC");
                break;
            case Gc::None:
                b->set_label(texts::GC_NONE.get());
                break;
        }
        // ZGC is hidden below Java 21 and also when the version is unknown, as that counts as Java
        // 8; the other presets are always offered.
        b->setVisible(preset != Gc::Zgc || zgc);
        // The current preset cannot be chosen again.
        b->setEnabled(view.jvm_gc_opts != preset);
        b->set_selected(view.jvm_gc_opts == preset);
        b->on_click([sender, handle, preset] {
            sender.send(rq::SetInstanceJvmGcOpts{handle, preset});
        });
    }

    widgets::set_text(jvm_title_, texts::JVM_OPTIONS.get());
    widgets::set_id(save_jvm_, ids::save_jvm_opts(h));
    widgets::set_id(clear_jvm_, ids::clear_jvm_opts(h));
    save_jvm_->set_label(texts::SAVE.get());
    clear_jvm_->set_label(texts::DEFAULT.get());
    // The options go as typed: blanks may be part of them.
    save_jvm_->on_click([sender, handle, input = jvm_options_] {
        // An empty input is sent as an empty string, whereas the Default button below sends no
        // value.
        sender.send(rq::SetInstanceJvmOpts{handle, input->text_std()});
    });
    clear_jvm_->on_click([sender, handle] {
        sender.send(rq::SetInstanceJvmOpts{handle, std::nullopt});
    });

    // Java can be set up for an instance that has a source URL, installed or not, and for one
    // without a URL once it is installed. Until then a local instance shows the waiting text in
    // place of the controls.
    bool configurable = view.source_url.has_value() || view.installed;
    java_controls_->setVisible(configurable);
    java_wait_->setVisible(!configurable);
    widgets::set_text(java_wait_, texts::WAIT_FOR_INSTALL.get());
    java_required_->setVisible(view.java_version.has_value());
    if (view.java_version) {
        widgets::set_text(java_required_, texts::REQUIRES_JAVA(*view.java_version));
    }
    widgets::set_id(java_set_, ids::java_set(h));
    widgets::set_id(java_find_, ids::java_find(h));
    widgets::set_id(java_browse_, ids::java_browse(h));
    java_set_->set_label(texts::SET_PATH.get());
    java_find_->set_label(texts::FIND.get());
    java_browse_->set_label(texts::BROWSE.get());
    // Unlike the JVM options, the path is trimmed, and a blank one sends nothing, so this button
    // cannot clear a configured path.
    java_set_->on_click([sender, handle, input = java_path_] {
        auto path = std::string(utils::text::trim_white_space(input->text_std()));
        if (!path.empty()) {
            sender.send(rq::SetInstanceJavaPath{handle, std::move(path)});
        }
    });
    // Marks the instance as resolving before sending the request, so the mark is in place before
    // an answer can arrive. The lambda is mutable because it updates the model through its own
    // captured copy.
    java_find_->on_click([sender, handle, java_model]() mutable {
        java_model.update([&](entity::JavaResolveCache& cache,
                              model::Model<entity::JavaResolveCache>::Context& cx) {
            cache.resolving.insert(handle.as_str());
            // This goes out when the search starts, so a subscriber has to look up the state in
            // the cache and not take the event itself as a finished search.
            cx.publish(entity::JavaResolvedEvent{handle.as_str()});
            cx.notify();
        });
        sender.send(rq::ResolveJavaPath{handle});
    });
    java_browse_->on_click([this, sender, handle] {
        // The answer is sent even when the panel has closed meanwhile.
        chooser_->choose_file(window(), [sender, handle](file_chooser::Answer answer) {
            // A missing or empty answer leaves the configured path as it is.
            if (!answer || answer->empty()) {
                return;
            }
            // Only the first file of the answer is used. The callback captures the sender and the
            // handle but not `this`, so it does not depend on the section still existing.
            sender.send(
                rq::SetInstanceJavaPath{handle, utils::text::lossy_utf8(answer->front().native())});
        });
    });

    // Stays empty when the cache has no state for this instance or one other than these two; the
    // line is then hidden and takes no room in the layout.
    std::string state;
    if (auto s = java_model.read().state(h)) {
        if (std::holds_alternative<entity::JavaResolveState::Resolving>(s->value)) {
            state = texts::RESOLVING.get();
        } else if (std::holds_alternative<entity::JavaResolveState::NotFound>(s->value)) {
            state = texts::NOT_FOUND.get();
        }
    }
    widgets::set_text(java_state_, state);
    java_state_->setVisible(!state.empty());
}

}  // namespace frontend::pages::instances
