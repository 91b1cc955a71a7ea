// One install, sync or pre-launch check of an instance.

#include "backend/install/install.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <memory>
#include <unordered_set>

#include "backend/launch/launch.hpp"
#include "i18n/text.hpp"
#include "instance/instance_id.hpp"
#include "instance/mod_sync.hpp"
#include "utils/system/logging.hpp"

using backend::events::InstallOutput;
using instance::handle::InstanceHandle;
using instance::install_params::InstallParams;
using instance::instance_metadata::InstanceMetadata;
using instance::storage::LocalInstance;
using utils::runtime::Task;

namespace backend::install {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using i18n::text::Text;
using instance::storage::InstanceState;
using Kind = InstallError::Kind;

const utils::logging::Logger log("launcher_backend::install");

inline constexpr Text SIGNING_IN{"Signing in", "Вход в аккаунт"};
// Both launch_documents and install_metadata put this text on their task, so the two ways to get a
// document look alike in the task list.
inline constexpr Text DOWNLOADING_METADATA{"Downloading metadata", "Загрузка метаданных"};

utils::paths::InstanceDirFS instance_dir(const InstallRequest& request, std::string_view dir_name) {
    return state::instance_dir_fs(request.data_dir, dir_name);
}

// False without a record as well as for a record in another state, so an instance never recorded
// and one still PendingRemote are refused alike by the check before a launch.
bool is_installed(const std::optional<LocalInstance>& record) {
    return record && record->state == InstanceState::Installed;
}

// The documents a run plans from: the one to install and the one installed
// before it, if any.
struct Documents {
    InstanceMetadata metadata;
    // Empty on a first install and when the stored document cannot be read; the run then goes on
    // without previous entries or rules.
    std::optional<InstanceMetadata> previous;
};

// Optional sets are resolved against the document about to be applied, not the previous one, from
// the player's choices in the request. Without a previous document the two previous fields keep
// their defaults.
InstallParams params_for(const InstallRequest& request, utils::paths::InstanceDirFS dir,
                         const Documents& documents) {
    InstallParams params{std::move(dir)};
    if (documents.previous) {
        params.previous_mod_entries = documents.previous->mod_entries;
        params.previous_content_rules = documents.previous->content_rules;
    }
    params.optional_sets_enabled = instance::mod_sync::resolve_optional_set_enabled(
        documents.metadata.mod_sync.optional_sets, request.optional_mod_sets);
    params.launch = request.for_launch;
    params.force = request.force;
    return params;
}

// The game files and the Java side by side, neither stopped when the other
// fails; then the Java path goes to the service loop and "meta.json" is
// written. The game files' failure wins over the Java's.
Task<std::expected<utils::java::JavaInstallation, InstallError>> install_files_and_java(
    const InstallRequest& request, const InstanceMetadata& metadata, InstallParams params) {
    // Copied before params is moved into install_game_files, because the save at the end still
    // needs the directory.
    utils::paths::InstanceDirFS dir = params.instance_dir_fs;
    auto game_files = install_game_files(request.http, metadata, std::move(params), request.tasks,
                                         request.frontend);
    auto java =
        resolve_java(request.http, metadata, request.data_dir, request.tasks, request.java_path);
    // Asio's && cancels the other side only when one throws. Both tasks hand their failures back
    // as expected values, so a failed download still lets the Java lookup run to its end, and the
    // results are looked at only afterwards.
    auto [files_done, java_done] = co_await (std::move(game_files) && std::move(java));
    if (!files_done) {
        co_return std::unexpected(std::move(files_done.error()));
    }
    if (!java_done) {
        co_return std::unexpected(InstallError{Kind::Java, std::move(java_done.error())});
    }
    persist_java_installation(request.handle, java_done->path, request.events);
    // The save has to follow the game files, because "meta.json" is what the next run reads as its
    // previous document. Written earlier, a failed run would leave a document on disk whose files
    // were never all applied, and the next run would start from it.
    auto saved = co_await metadata.save(dir);
    if (!saved) {
        co_return std::unexpected(InstallError{Kind::SaveMetadata, std::move(saved.error())});
    }
    co_return std::move(*java_done);
}

// The stored document for the check before a launch; the published one only
// when nothing usable is stored.
Task<std::expected<Documents, InstallError>> launch_documents(const InstallRequest& request,
                                                              const InstallPlan& plan,
                                                              utils::paths::InstanceDirFS dir) {
    auto task =
        request.tasks.task(bridge::message::TaskKind::Metadata, false, DOWNLOADING_METADATA.str());
    task.set_length(1);
    auto stored = co_await InstanceMetadata::read_local(dir);
    if (stored) {
        task.inc(1);
        task.finish();
        // Copied before the move below empties the stored value. One document serves as both the
        // one to apply and the previous one, so both sides carry equal mod entries and content
        // rules.
        InstanceMetadata previous = *stored;
        co_return Documents{std::move(*stored), std::move(previous)};
    }
    log.warn("Stored metadata of instance {} is unreadable, fetching it again: {}",
             request.handle.as_str(), stored.error().message());
    // A failed read is not fatal here, since the catalog entry still says where the document is. A
    // local-only instance has no such entry and fails with ReadLocalMetadata instead.
    auto fetched = co_await InstanceMetadata::read_or_fetch(request.http, plan.entry.url,
                                                            plan.entry.sha1, std::move(dir));
    if (!fetched) {
        co_return std::unexpected(InstallError{Kind::Metadata, std::move(fetched.error())});
    }
    task.inc(1);
    task.finish();
    co_return Documents{std::move(*fetched), std::nullopt};
}

// The document to install and the previously installed one.
Task<std::expected<Documents, InstallError>> install_documents(const InstallRequest& request,
                                                               const InstallPlan& plan,
                                                               utils::paths::InstanceDirFS dir) {
    auto metadata = co_await install_metadata(request.http, plan.entry, dir, request.tasks);
    if (!metadata) {
        co_return std::unexpected(std::move(metadata.error()));
    }
    // Read after install_metadata, which leaves the file alone, and before install_files_and_java
    // saves the new document, so "meta.json" still holds what was stored before this run. A failed
    // read just leaves the previous document empty.
    auto previous = co_await InstanceMetadata::read_local(std::move(dir));
    std::optional<InstanceMetadata> kept;
    if (previous) {
        kept = std::move(*previous);
    }
    co_return Documents{std::move(*metadata), std::move(kept)};
}

// An instance without a record gets one built entirely from the plan. A recorded one is copied
// first, so its handle and directory name stay as they were.
LocalInstance output_record(const InstallRequest& request, const InstallPlan& plan) {
    if (!plan.existing) {
        return LocalInstance{plan.handle, InstanceState::Installed, plan.source, plan.entry.sha1,
                             plan.dir_name};
    }
    LocalInstance record = *plan.existing;
    record.source = plan.source;
    record.state = InstanceState::Installed;
    // The check before a launch runs on the stored document, so what the
    // instance was last synchronised to has not changed.
    if (!request.for_launch) {
        // Set even when the document was already on disk and not fetched: a record holding "older"
        // comes back with the SHA-1 of the current entry.
        record.last_synced_sha1 = plan.entry.sha1;
    }
    return record;
}

// Each step returns its own error at once, and the order matters: the plan and the installed check
// need neither disk nor network, the sign-in comes before any document is requested, and the game
// files and the Java start once the documents are in hand.
Task<std::expected<InstallOutput, InstallError>> install_remote_instance(
    const InstallRequest& request) {
    auto plan = resolve_install_plan(request);
    if (!plan) {
        co_return std::unexpected(std::move(plan.error()));
    }
    // The mode word is "sync" for neither flag, "force sync" for force alone and "launch" for
    // for_launch alone.
    log.info("Starting {} for instance '{}' (handle {})",
             mode_word(request.for_launch, request.force), plan->dir_name, request.handle.as_str());
    // Must stay ahead of ensure_dir, or a refused check would leave a new directory behind.
    if (request.for_launch && !is_installed(plan->existing)) {
        co_return std::unexpected(InstallError{Kind::NotInstalled});
    }
    auto dir = instance_dir(request, plan->dir_name);
    auto made = co_await dir.ensure_dir();
    if (!made) {
        co_return std::unexpected(InstallError{Kind::CreateDir, std::move(made.error())});
    }
    auto signed_in = co_await authenticate_install_account(request);
    if (!signed_in) {
        co_return std::unexpected(std::move(signed_in.error()));
    }
    std::expected<Documents, InstallError> documents;
    if (request.for_launch) {
        documents = co_await launch_documents(request, *plan, dir);
    } else {
        documents = co_await install_documents(request, *plan, dir);
    }
    if (!documents) {
        co_return std::unexpected(std::move(documents.error()));
    }
    auto params = params_for(request, dir, *documents);
    // The metadata is passed by reference, so documents has to stay alive in this frame until the
    // await ends.
    auto java = co_await install_files_and_java(request, documents->metadata, std::move(params));
    if (!java) {
        co_return std::unexpected(std::move(java.error()));
    }
    co_return InstallOutput{output_record(request, *plan), std::move(*java)};
}

}  // namespace

// The request is taken by value so that this coroutine's frame owns it. The coroutines below hold
// only references to it, which stay valid because each is awaited before this one returns.
Task<std::expected<InstallOutput, InstallError>> install_instance(InstallRequest request) {
    for (const auto& record : request.local_instances) {
        // A record with this handle that has a source does not match, and goes the same way as a
        // handle without a record.
        if (record.handle == request.handle && !record.source) {
            LocalInstance copy = record;
            co_return co_await install_local_only_instance(request, std::move(copy));
        }
    }
    co_return co_await install_remote_instance(request);
}

Task<std::expected<InstallOutput, InstallError>> install_local_only_instance(
    const InstallRequest& request, LocalInstance record) {
    // Both refusals come before the sign-in, so a run that cannot go ahead never contacts the
    // account's provider.
    if (!request.for_launch) {
        co_return std::unexpected(InstallError{Kind::LocalOnlyInstance});
    }
    if (record.state != InstanceState::Installed) {
        co_return std::unexpected(InstallError{Kind::NotInstalled});
    }
    log.info("Starting {} for instance '{}' (handle {})", mode_word(true, request.force),
             record.dir_name, record.handle.as_str());
    auto dir = instance_dir(request, record.dir_name);
    auto signed_in = co_await authenticate_install_account(request);
    if (!signed_in) {
        co_return std::unexpected(std::move(signed_in.error()));
    }
    auto metadata = co_await InstanceMetadata::read_local(dir);
    if (!metadata) {
        co_return std::unexpected(
            InstallError{Kind::ReadLocalMetadata, std::move(metadata.error())});
    }
    // The stored document stands for both the one to apply and the previous one, as in
    // launch_documents.
    Documents documents{*metadata, *metadata};
    auto params = params_for(request, dir, documents);
    auto java = co_await install_files_and_java(request, documents.metadata, std::move(params));
    if (!java) {
        co_return std::unexpected(std::move(java.error()));
    }
    // The record goes back unchanged: there is no source or published SHA-1 to bring it up to date
    // with.
    co_return InstallOutput{std::move(record), std::move(*java)};
}

// Recorded instances are tried first, and a matching record with a source settles the result: its
// failures are returned instead of falling back to the search through the catalog below.
std::expected<InstallPlan, InstallError> resolve_install_plan(const InstallRequest& request) {
    for (const auto& record : request.local_instances) {
        if (record.handle != request.handle || !record.source) {
            continue;
        }
        const auto& source = *record.source;
        auto backend = request.catalog.find(source.manifest_url);
        // No catalog entry for the URL and an entry without a manifest are separate errors: the
        // first means the backend is unknown to this catalog, the second that it is listed but has
        // no manifest to search.
        if (backend == request.catalog.end()) {
            return std::unexpected(InstallError{Kind::BackendNotFetched});
        }
        if (!backend->second.manifest) {
            return std::unexpected(InstallError{Kind::CatalogUnavailable});
        }
        const auto& published = backend->second.manifest->instances;
        auto entry = std::ranges::find_if(
            published, [&](const auto& e) { return e.id == source.id_in_manifest; });
        if (entry == published.end()) {
            return std::unexpected(InstallError{Kind::NoLongerPublished});
        }
        return InstallPlan{record.handle, record.dir_name, source, *entry, record};
    }

    for (const auto& [url, backend] : request.catalog) {
        if (!backend.manifest) {
            continue;
        }
        for (const auto& entry : backend.manifest->instances) {
            // The handle is compared before the id is validated, so a malformed id elsewhere in a
            // catalog does not fail a run for another instance.
            if (InstanceHandle::remote(url.as_str(), entry.id) != request.handle) {
                continue;
            }
            if (auto valid = utils::instance_id::validate_instance_id(entry.id); !valid) {
                return std::unexpected(InstallError{
                    Kind::InvalidInstanceId,
                    error::InvalidInstanceId{entry.id, url.without_userinfo(), valid.error()}});
            }
            // Names of all local records count, whatever their source. With "pack" already used by
            // a local instance, a published "pack" gets "pack-2".
            std::unordered_set<std::string> taken;
            for (const auto& record : request.local_instances) {
                taken.insert(record.dir_name);
            }
            return InstallPlan{request.handle,
                               utils::instance_id::allocate_unique_name(taken, entry.id),
                               instance::storage::RemoteSource{url, entry.id}, entry, std::nullopt};
        }
    }
    return std::unexpected(InstallError{Kind::InstanceNotFound, request.handle});
}

Task<std::expected<void, InstallError>> authenticate_install_account(
    const InstallRequest& request) {
    if (!request.account) {
        co_return std::expected<void, InstallError>{};
    }
    auto task = request.tasks.task(bridge::message::TaskKind::SignIn, false, SIGNING_IN.str());
    auto messages = std::make_shared<launch::InstanceAuthMessages>(
        request.frontend, request.handle, request.tasks.activity(), request.events);
    // These are references into the request, which must outlive the await below.
    const auto& [provider, account] = *request.account;
    const auth::providers::ProviderOptions options;
    auto signed_in = co_await launch::authenticate_account(
        account, provider, request.http, std::move(messages), request.frontend, options);
    if (!signed_in) {
        // Returns before task.finish(), so a failed sign-in stays in the task list as unfinished.
        co_return std::unexpected(InstallError{Kind::Auth, std::move(signed_in.error())});
    }
    if (signed_in->updated) {
        request.events.send(backend::events::LaunchAccountUpdated{std::move(*signed_in->updated),
                                                                  std::move(signed_in->provider)});
    }
    task.finish();
    co_return std::expected<void, InstallError>{};
}

// Parameters are taken by value, so the coroutine owns them across its await and can move the URL
// and SHA-1 out of its own copy of the entry.
Task<std::expected<InstanceMetadata, InstallError>> install_metadata(
    utils::http::Client client, instance::manifest::InstanceManifestEntry entry,
    utils::paths::InstanceDirFS dir, tasks::InstanceTaskList task_list) {
    auto task =
        task_list.task(bridge::message::TaskKind::Metadata, false, DOWNLOADING_METADATA.str());
    task.set_length(1);
    auto metadata = co_await InstanceMetadata::read_or_fetch(
        std::move(client), std::move(entry.url), std::move(entry.sha1), std::move(dir));
    if (!metadata) {
        co_return std::unexpected(InstallError{Kind::Metadata, std::move(metadata.error())});
    }
    task.inc(1);
    task.finish();
    co_return std::move(*metadata);
}

}  // namespace backend::install
