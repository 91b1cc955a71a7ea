/*
 * Scripts HTTP answers on a loopback server and points an instance generator at them, so a
 * generation can run in a test without the real services. A test registers the manifest and game
 * documents with serve_game, adds the loader routes it needs itself, builds a generator whose
 * addresses lead to the same server, and passes it to generate, which runs the task. The server,
 * the client and the data directory are shared through the fixture's base.
 */
#pragma once

// A loopback stand-in for the services a generation talks to: the upstream
// version manifest and game version documents, the Fabric metadata
// service, the Forge files service and the NeoForge Maven repository.

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "generate/instance.hpp"
#include "instance/loopback_test_support.hpp"
#include "utils/net/url.hpp"

namespace vantor::test::generate {

// A game version document as the upstream service publishes one, reduced
// to what the generator reads.
inline std::string game_document(std::string_view id, std::string_view extra = "") {
    // Doubled braces come out as single ones. The extra text lands directly after the closing
    // bracket of the libraries list, so a non-empty one has to start with a comma. Neither
    // argument is escaped for JSON.
    return fmt::format(
        R"({{"id":"{}","type":"release","mainClass":"net.minecraft.client.main.Main",)"
        R"("javaVersion":{{"component":"java-runtime-gamma","majorVersion":17}},)"
        R"("libraries":[{{"name":"com.mojang:brigadier:1.1.8","downloads":{{"artifact":{{)"
        R"("path":"com/mojang/brigadier/1.1.8/brigadier-1.1.8.jar",)"
        R"("sha1":"5244ce82c3337bba4a196a3ce858bfaecc74404a","size":80220,)"
        R"("url":"https://libraries.example/com/mojang/brigadier/1.1.8/brigadier-1.1.8.jar"}}}}}}]{}}})",
        id, extra);
}

class Services : public Loopback {
  protected:
    // Serves the manifest listing `ids` (in order), each with its document
    // at an address that carries the id percent-encoded.
    void serve_game(const std::vector<std::string>& ids, std::string_view extra = "") {
        // The list must not be empty, because its first id is also named as the latest release and
        // snapshot.
        std::string entries;
        for (const auto& id : ids) {
            std::string document = game_document(id, extra);
            std::string path = "/v1/packages/" + utils::url::encode_component(id) + ".json";
            server.route("GET", path, vantor::test::ScriptedResponse::json(200, document));
            if (!entries.empty()) {
                entries += ",";
            }
            // The digest is taken over the exact text routed above, so the manifest and the served
            // body agree.
            entries += fmt::format(
                R"({{"id":"{}","type":"release","url":"{}","time":"2023-06-12T12:00:00+00:00",)"
                R"("releaseTime":"2023-06-12T12:00:00+00:00","sha1":"{}","complianceLevel":1}})",
                id, server.url(path), sha1_of(document));
        }
        server.route("GET", "/mc/game/version_manifest_v2.json",
                     vantor::test::ScriptedResponse::json(
                         200, fmt::format(R"({{"latest":{{"release":"{}","snapshot":"{}"}},)"
                                          R"("versions":[{}]}})",
                                          ids.front(), ids.front(), entries)));
    }

    // The two installer bases end in a slash and the three service addresses do not; a test's own
    // routes must repeat these path prefixes.
    build_config::loader_endpoints::LoaderEndpoints endpoints() {
        build_config::loader_endpoints::LoaderEndpoints e;
        e.fabric_meta_url = server.url("/fabric");
        e.forge_files_url = server.url("/forge");
        e.neoforge_maven_url = server.url("/neo");
        e.forge_installer_base_url = server.url("/forge-maven/");
        e.neoforge_installer_base_url = server.url("/neo-maven/");
        return e;
    }

    ::generate::instance::InstanceGenerator generator(
        ::generate::instance::InstanceSpec spec,
        std::optional<::generate::instance::PublishSettings> publish = {}) {
        ::generate::instance::InstanceGenerator g{std::move(spec), std::move(publish), client};
        // This path must match the manifest route that serve_game registers.
        g.manifest_url = url("/mc/game/version_manifest_v2.json");
        g.endpoints = endpoints();
        return g;
    }

    utils::paths::InstanceDirFS instance_dir(std::string_view name = "demo") {
        return utils::paths::InstanceDir::with_data_dir(
            utils::paths::InstancesDir::instance_dir("instances", name), dir.path());
    }

    std::expected<::generate::instance::GeneratedInstance, ::generate::instance::GenerateError>
    generate(::generate::instance::InstanceGenerator g,
             std::optional<std::vector<instance::content::ModEntry>> mods = std::nullopt,
             std::optional<instance::rules::OsArch> platform = std::nullopt) {
        // The generator is a by-value parameter, so it stays alive until run returns, even if the
        // task still refers to it.
        auto task = std::move(g).generate_with_mod_entries(instance_dir(), dir.path(), platform,
                                                           std::move(mods));
        return run(std::move(task));
    }
};

}  // namespace vantor::test::generate
