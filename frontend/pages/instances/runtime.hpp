#pragma once

// The Runtime section of the details panel: the memory the game gets and
// its override, the garbage-collector preset, extra JVM options and the Java
// executable (typed, found by the backend or picked in the file chooser).
// Its three inputs belong to the page, so what the user typed survives
// renders and switching instances.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/handle.hpp"
#include "bridge/message.hpp"
#include "frontend/entity.hpp"
#include "frontend/file_chooser.hpp"
#include "frontend/widgets.hpp"

namespace frontend::pages::instances {

namespace msg = bridge::message;
class InstancesPage;

// An unsigned decimal: one optional leading "+", then digits only; none for
// anything else or a value above 2^64 - 1.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// A smaller heap keeps the game from starting at all.
inline constexpr std::uint64_t MIN_MEMORY_MB = 512;

// What Set Memory makes of the input's text.
struct MemoryInput {
    enum class Kind {
        Clear,     // not a number (or empty): the override is removed
        TooSmall,  // a number below the minimum: nothing is sent
        Set,
    };
    Kind kind = Kind::Clear;
    std::uint64_t mb = 0;
    bool operator==(const MemoryInput&) const = default;
};
MemoryInput read_memory_input(std::string_view text);

// The key of the settings file.
std::string_view gc_preset_key(instance::user_settings::JvmGcOpts preset);

// ZGC is offered from Java 21 on; an absent or non-numeric version counts
// as older.
bool offers_zgc(const std::optional<std::string>& required_java_version);
// What the Default preset stands for: "ZGC" from Java 21 with at least
// 8192 MiB, else "G1GC".
std::string_view default_gc_name(const std::optional<std::string>& required_java_version,
                                 std::optional<std::uint64_t> effective_memory_mb);

class RuntimeSection final : public QWidget {
  public:
    RuntimeSection(InstancesPage& page, std::shared_ptr<file_chooser::FileChooser> chooser,
                   QWidget* parent);
    void show_instance(const msg::InstanceView& view, const bridge::handle::BackendSender& sender,
                       model::Model<entity::JavaResolveCache> java_model);

  private:
    void update_memory_hint();

    std::shared_ptr<file_chooser::FileChooser> chooser_;
    widgets::TextInput* memory_;
    widgets::TextInput* jvm_options_;
    widgets::TextInput* java_path_;
    QLabel* effective_;
    QLabel* default_;
    widgets::Button* save_memory_;
    widgets::Button* clear_memory_;
    QLabel* memory_hint_;
    QLabel* gc_title_;
    widgets::Button* gc_buttons_[4];
    QLabel* jvm_title_;
    widgets::Button* save_jvm_;
    widgets::Button* clear_jvm_;
    QLabel* java_title_;
    QWidget* java_controls_;
    QLabel* java_required_;
    widgets::Button* java_set_;
    widgets::Button* java_find_;
    widgets::Button* java_browse_;
    QLabel* java_state_;
    QLabel* java_wait_;
};

}  // namespace frontend::pages::instances
