/*
 * Gives install tests a complete world of their own in one temporary directory. Content passes
 * through serve, which both publishes the bytes and returns their true digest, size and address,
 * so a document built from these entries agrees with the server until a test changes one side.
 * params then describes the kind of run, pipeline carries it out to its end on the fixture's
 * runtime, and the remaining helpers read what it left in the task list, the notification queue,
 * the server's request log and the directory. Tasks and requests add up over several runs in one
 * test, whereas reading the notifications empties them.
 */
#pragma once

// Test helpers of the install run and the game-file pipeline: a loopback
// server that serves every file of an instance, and a real-shaped instance
// (a game version with a client jar, a library, a natives jar and an asset
// index, the authlib-injector jar, a mod, an optional set, a configuration
// rule, a directory rule and a file rule) built against it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/events.hpp"
#include "backend/install/pipeline.hpp"
#include "backend/jobs/tasks.hpp"
#include "bridge/handle.hpp"
#include "i18n/text.hpp"
#include "instance/instance_metadata.hpp"
#include "instance/mod_sync.hpp"
#include "instance/rules.hpp"
#include "testing/archives.hpp"
#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"
#include "utils/async/runtime.hpp"
#include "utils/files/detail.hpp"
#include "utils/net/http.hpp"

namespace vantor::test::install {

namespace fs = std::filesystem;

// Used for the digests in the documents as well as for the paths and markers tests expect, so both
// sides agree on the form of a digest.
inline std::string sha1_of(std::string_view bytes) {
    return utils::files::detail::sha1_hex(bytes);
}

// The bytes of a zip archive with these entries.
inline std::string zip_bytes(const fs::path& scratch,
                             const std::vector<vantor::test::archives::ZipEntry>& entries) {
    // Writes the archive to a file, reads it back and deletes it, so one scratch path can serve
    // several calls in a row.
    fs::create_directories(scratch.parent_path());
    vantor::test::archives::write_zip(scratch, entries);
    auto bytes = vantor::test::read_text_file(scratch);
    fs::remove(scratch);
    return bytes;
}

// A mod jar whose metadata names `id`.
inline std::string mod_jar(const fs::path& scratch, const std::string& id) {
    return zip_bytes(scratch, {{"fabric.mod.json",
                                R"({"schemaVersion":1,"id":")" + id + R"(","version":"1.0"})"}});
}

// Names both the client jar's folder and the natives folder, so tests build their paths from it
// and do not repeat the text.
inline const std::string VERSION_ID = "1.20.1";
inline const std::string NATIVES_CLASSIFIER = "natives-test";

class InstallFixture : public ::testing::Test {
  protected:
    // The language is set for the whole process; without this, a test that switches to Russian
    // would change the texts seen by the tests after it.
    ~InstallFixture() override { i18n::text::set_lang(i18n::text::Lang::English); }

    // Blocks the test's thread until the task has ended, so results on disk can be checked
    // straight afterwards and arguments passed by reference outlive the task.
    template <class T>
    T run(utils::runtime::Task<T> task) {
        return runtime.block_on(std::move(task));
    }

    utils::url::Url url(std::string_view path) const {
        return *utils::url::parse(server.url(path));
    }

    // Serves `bytes` at `path` and gives its download entry.
    instance::version_metadata::Download serve(const std::string& path, std::string bytes) {
        // Digest and size must be taken before the next line moves the bytes into the server's
        // response.
        instance::version_metadata::Download out{sha1_of(bytes), url(path), bytes.size()};
        server.route("GET", path, vantor::test::ScriptedResponse::text(200, std::move(bytes)));
        return out;
    }
    // The server path is "/files/" plus the path in the game directory, so a test can route the
    // same path again to send something other than what the document lists.
    instance::content::Object object(const std::string& game_path, std::string bytes) {
        auto download = serve("/files/" + game_path, std::move(bytes));
        return instance::content::Object{game_path, download.sha1, download.size, download.url};
    }
    // Lies beside the data directory, not in it, so archives being built never show up among the
    // installed files.
    fs::path scratch(const std::string& name) const { return dir.path() / "scratch" / name; }

    // The natives jar of the instance: one library and a manifest that is
    // never extracted.
    std::string natives_jar(const std::string& library = "liblwjgl.so") {
        return zip_bytes(scratch("natives.jar"), {{library, "native code"},
                                                  {"META-INF/MANIFEST.MF", "Manifest-Version: 1"}});
    }

    // Publishes every file while it builds the document, so a test that wants a faulty response
    // must set its route after this call. Each call returns a separate document that the test may
    // change freely.
    instance::instance_metadata::InstanceMetadata real_instance() {
        instance::instance_metadata::InstanceMetadata metadata;
        metadata.id = "pack";
        metadata.overrides_applied = true;
        // With this mode a check before a launch does not verify library files; the tests that
        // damage a natives jar depend on that.
        metadata.resource_sync = instance::content::ResourceSyncMode::OnUpdate;

        instance::version_metadata::VersionMetadata version;
        version.id = VERSION_ID;
        version.main_class = "net.minecraft.client.main.Main";
        version.downloads =
            instance::version_metadata::Downloads{serve("/client.jar", "client jar")};
        version.java_version = instance::version_metadata::JavaVersion{99};

        instance::version_metadata::Library plain;
        plain.name = "com.example:lib:1.0";
        plain.downloads = instance::version_metadata::LibraryDownloads{
            serve("/libraries/lib-1.0.jar", "library bytes"), std::nullopt};
        instance::version_metadata::Library natives;
        natives.name = "org.lwjgl:lwjgl-platform:2.9.4";
        const auto platform = instance::rules::build_os_arch();
        // The classifier is listed under the name of the platform the tests were built for, so the
        // library has natives to extract wherever they run.
        natives.natives = std::map<std::string, std::string>{
            {instance::version_metadata::get_arch_os_name(platform.os, platform.arch),
             NATIVES_CLASSIFIER}};
        natives.downloads = instance::version_metadata::LibraryDownloads{
            std::nullopt, std::map<std::string, instance::version_metadata::Download>{
                              {NATIVES_CLASSIFIER,
                               serve("/natives/lwjgl-platform-2.9.4-natives.jar", natives_jar())}}};
        // The natives library stays last: tests remove it with pop_back to get an instance without
        // natives.
        version.libraries = {plain, natives};

        // Builds the index by hand, with a comma before each entry but the first. The first entry
        // reads "icons/0.png":{"hash":"...","size":7}, since "asset 0" has 7 bytes.
        std::string index = "{\"objects\":{";
        for (int i = 0; i < 3; ++i) {
            std::string bytes = "asset " + std::to_string(i);
            std::string hash = sha1_of(bytes);
            // Uses the layout in which objects are requested: the first two digits of the digest,
            // then the whole digest, below the base address set further down.
            serve("/assets/" + hash.substr(0, 2) + "/" + hash, bytes);
            index += (i ? "," : "") + fmt::format(R"("icons/{}.png":{{"hash":"{}","size":{}}})", i,
                                                  hash, bytes.size());
        }
        index += "}}";
        auto index_download = serve("/indexes/5.json", index);
        version.asset_index =
            instance::assets::AssetIndex{"5", index_download.sha1, index_download.url};
        metadata.resources_url_base = utils::paths::ResourcesUrlBase{url("/assets/")};
        metadata.versions = {version};

        metadata.authlib_injector.name = "moe.yushi:authlibinjector:1.2.5";
        metadata.authlib_injector.downloads = instance::version_metadata::LibraryDownloads{
            serve("/authlib-injector.jar", "injector"), std::nullopt};

        // One mod is always wanted, one is governed by the optional set below, and one is limited
        // to a system that does not exist and so must be left out.
        metadata.mod_entries = {
            instance::content::ModEntry{
                "sodium", object("mods/sodium.jar", mod_jar(scratch("s.jar"), "sodium")), {}},
            instance::content::ModEntry{
                "zoom", object("mods/zoom.jar", mod_jar(scratch("z.jar"), "zoom")), {}},
            instance::content::ModEntry{
                "elsewhere", object("mods/elsewhere.jar", "x"), {"no-such-os"}},
        };
        // The set is on unless something says otherwise, so a first install links zoom into the
        // mods folder without any choice by the player.
        metadata.mod_sync.optional_sets = {instance::mod_sync::OptionalModSet{
            "extras", instance::localized::LocalizedString{std::string("Extras")}, true, {"zoom"}}};

        // The first two rules concern the same file on purpose: the download brings 70 and the
        // edit turns it into 90, which shows whether the edit ran after the download.
        metadata.content_rules = {
            instance::content::ContentRule{
                "config/sodium.json", instance::content::ApplyOn::Update, std::nullopt,
                instance::content::FileRule{object("config/sodium.json", R"({"video":{"fov":70}})"),
                                            false}},
            rule(R"({"type":"config_options","path":"config/sodium.json","config_type":"json",)"
                 R"("options":[{"key":["video","fov"],"value":90}]})"),
            directory_rule("shaderpacks", {object("shaderpacks/a.zip", "shader a")}),
        };
        return metadata;
    }

    // A rule that cannot be read is recorded as a failure with its text, and an empty rule is
    // returned so that the helper still has a value to give back.
    static instance::content::ContentRule rule(const std::string& json) {
        auto read = utils::json::from_str<instance::content::ContentRule>(json);
        EXPECT_TRUE(read) << json;
        return read ? *read : instance::content::ContentRule{};
    }
    // Without a version the rule is due at every sync. With one, it is due when the version
    // differs from the one installed before, as when 2 becomes 3, or when the run is forced.
    static instance::content::ContentRule directory_rule(
        std::string path, std::vector<instance::content::Object> objects,
        bool skip_if_dir_exists = false, std::optional<std::uint32_t> version = std::nullopt) {
        instance::content::DirectoryRule body;
        body.objects = std::move(objects);
        body.skip_if_dir_exists = skip_if_dir_exists;
        return instance::content::ContentRule{std::move(path), instance::content::ApplyOn::Update,
                                              version, std::move(body)};
    }

    // The parameters of a run after `previous` was installed.
    instance::install_params::InstallParams params(
        const instance::instance_metadata::InstanceMetadata& metadata, bool launch = false,
        bool force = false,
        const instance::instance_metadata::InstanceMetadata* previous = nullptr) const {
        instance::install_params::InstallParams out{instance};
        // Without a predecessor the previous entries and rules stay unset, and the run is treated
        // as a first install.
        if (previous != nullptr) {
            out.previous_mod_entries = previous->mod_entries;
            out.previous_content_rules = previous->content_rules;
        }
        // Passes no choices by the player, so each set falls back to the default in the document.
        out.optional_sets_enabled =
            instance::mod_sync::resolve_optional_set_enabled(metadata.mod_sync.optional_sets, {});
        out.launch = launch;
        out.force = force;
        return out;
    }

    std::expected<void, ::backend::install::InstallError> pipeline(
        const instance::instance_metadata::InstanceMetadata& metadata,
        instance::install_params::InstallParams run_params) {
        // Waits for the end of the run, so `metadata` only has to live as long as this call. The
        // tasks go to the current task_list, which a test may have replaced since the last run.
        return run(::backend::install::install_game_files(client, metadata, std::move(run_params),
                                                          task_list, queues.frontend_sender));
    }

    // Returns a copy of the state at this moment; a view kept from before a run does not show what
    // the run added.
    std::vector<bridge::message::InstanceTaskView> tasks() const { return *task_list.snapshot(); }
    // "kind label finished" of each task, in order.
    std::vector<std::string> task_lines() const {
        std::vector<std::string> out;
        for (const auto& task : tasks()) {
            out.push_back(fmt::format("{} {}{}", static_cast<int>(task.kind), *task.label,
                                      task.finished ? "" : " (unfinished)"));
        }
        return out;
    }
    // Empties the queue, so each notification is returned once and a call just before a run
    // discards older ones. Messages of other kinds are taken out and dropped too.
    std::vector<std::string> notifications() {
        std::vector<std::string> out;
        for (auto& message : queues.frontend_receiver.drain()) {
            if (const auto* n = message.get_if<bridge::message::to_frontend::Notification>()) {
                out.push_back(*n->text);
            }
        }
        return out;
    }
    // Requests for paths below `prefix`.
    std::size_t requests_to(std::string_view prefix) const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) {
            n += r.path.starts_with(prefix);
        }
        return n;
    }

    fs::path game() const { return instance.minecraft_dir(); }
    fs::path natives_dir() const { return data / "natives" / VERSION_ID; }
    // The classifier becomes a folder below the version, and the file name is the last part of the
    // address the jar is served from. Changing that address in real_instance means changing it
    // here.
    fs::path natives_jar_path() const {
        return data / "libraries/org/lwjgl/lwjgl-platform/2.9.4" / NATIVES_CLASSIFIER /
               "lwjgl-platform-2.9.4-natives.jar";
    }

    // The order of these members matters, since each may use those above it: the data path comes
    // from the directory, and the task list from the event queue. The runtime comes last and is
    // thus destroyed first, while everything its tasks might use still exists.
    vantor::test::TemporaryDir dir{"vantor-install"};
    fs::path data = dir.path() / "data";
    utils::paths::InstanceDirFS instance{data, "instances/pack"};
    vantor::test::HttpServer server;
    utils::http::Client client =
        *utils::http::Client::create(vantor::test::quick_client_options(std::chrono::seconds(5)));
    std::pair<::backend::events::EventSender, ::backend::events::EventReceiver> events =
        ::backend::events::create_event_queue();
    ::backend::tasks::InstanceTaskList task_list{instance::handle::InstanceHandle{"local:pack"},
                                                 events.first};
    bridge::handle::Queues queues = bridge::handle::create_queues();
    utils::runtime::Runtime runtime{4};
};

}  // namespace vantor::test::install
