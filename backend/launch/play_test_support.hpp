#pragma once

// A published instance on a loopback backend whose client jar is a real
// game, compiled for the test and run by the machine's Java, and waits for
// what the backend sends while it is installed and played.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/install/test_support.hpp"
#include "backend/test_support.hpp"
#include "instance/java/machine_java_test_support.hpp"
#include "utils/system/process.hpp"

namespace vantor::test::service {

namespace to_frontend = bridge::message::to_frontend;

// Takes messages until one is a T that `accept` takes; none when nothing
// fitting came in time.
template <class T>
std::optional<T> wait_for(Ui& ui, const std::function<bool(const T&)>& accept = {}) {
    while (auto message = ui.next()) {
        if (const auto* value = message->get_if<T>()) {
            if (!accept || accept(*value)) {
                return *value;
            }
        }
    }
    return std::nullopt;
}

inline std::optional<bridge::message::InstanceView> view_of(
    const to_frontend::Instances& instances, const instance::handle::InstanceHandle& handle) {
    for (const auto& view : *instances.instances) {
        if (view.handle == handle) {
            return view;
        }
    }
    return std::nullopt;
}

// The next instance list in which the instance's view passes `accept`.
inline std::optional<bridge::message::InstanceView> wait_for_view(
    Ui& ui, const instance::handle::InstanceHandle& handle,
    const std::function<bool(const bridge::message::InstanceView&)>& accept) {
    std::optional<bridge::message::InstanceView> found;
    auto list = wait_for<to_frontend::Instances>(ui, [&](const to_frontend::Instances& instances) {
        found = view_of(instances, handle);
        return found && accept(*found);
    });
    return list ? found : std::nullopt;
}

// The game: prints to both streams and exits with code 3, or, when the file
// "sleep" is in its working directory, sleeps for a minute first. When the
// file "hold" is there it says so, writes its process id to "game.pid" and
// runs until the file "release" appears (or "hold" goes), then says so and
// exits with code 0.
inline constexpr std::string_view GAME_SOURCE = R"(package vantor.game;
public class Main {
    public static void main(String[] args) throws Exception {
        System.out.println("hello from the game");
        System.err.println("game stderr line");
        if (new java.io.File("sleep").exists()) {
            Thread.sleep(60000);
        }
        if (new java.io.File("hold").exists()) {
            System.out.println("holding until released");
            java.nio.file.Files.writeString(java.nio.file.Path.of("game.pid.part"),
                String.valueOf(ProcessHandle.current().pid()));
            java.nio.file.Files.move(java.nio.file.Path.of("game.pid.part"),
                java.nio.file.Path.of("game.pid"));
            // A test that ended early took the folder along: nothing is held any more.
            while (!new java.io.File("release").exists() && new java.io.File("hold").exists()) {
                Thread.sleep(20);
            }
            System.out.println("released after the launcher quit");
            System.exit(0);
        }
        System.exit(3);
    }
}
)";

// A published instance on a loopback backend whose client jar is a real
// game compiled for the test.
class PlayFixture : public install::InstallFixture {
  protected:
    void SetUp() override {
        java = vantor::test::machine_java();
        if (!java) {
            GTEST_SKIP() << "no Java on this machine";
        }
        auto metadata = real_instance();
        auto& version = metadata.versions[0];
        version.main_class = "vantor.game.Main";
        version.minecraft_arguments =
            "--username ${auth_player_name} --accessToken ${auth_access_token}";
        version.downloads = instance::version_metadata::Downloads{serve("/client.jar", game_jar())};
        version.java_version = instance::version_metadata::JavaVersion{std::stoull(java->major)};
        auto document = *utils::json::to_string(metadata);
        meta = serve("/meta.json", document);
        publish({"pack"});
        manifest_url = url("/manifest.json");
        handle = instance::handle::InstanceHandle::remote(manifest_url.as_str(), "pack");
        write_settings(data, {std::string(manifest_url.as_str())});
    }

    // The backend publishes these instances, all of them the same game.
    void publish(const std::vector<std::string>& ids) {
        std::string entries;
        for (const auto& id : ids) {
            entries += fmt::format(R"({}{{"id":"{}","display_name":null,"url":"{}","sha1":"{}",)"
                                   R"("auth_backend":null,"required_java_version":"{}"}})",
                                   entries.empty() ? "" : ",", id, meta.url.as_str(), meta.sha1,
                                   java->major);
        }
        server.route(
            "GET", "/manifest.json",
            vantor::test::ScriptedResponse::json(200, R"({"instances":[)" + entries + "]}"));
    }

    instance::handle::InstanceHandle published(std::string_view id) const {
        return instance::handle::InstanceHandle::remote(manifest_url.as_str(), id);
    }

    std::string game_jar() {
        auto javac = fs::canonical(java->installation.path).parent_path() / "javac";
        auto src = dir.path() / "game-src";
        fs::create_directories(src / "vantor" / "game");
        vantor::test::write_text_file(src / "vantor" / "game" / "Main.java",
                                      std::string(GAME_SOURCE));
        utils::process::Command command;
        command.program = javac;
        command.args = {"-d", (src / "classes").string(),
                        (src / "vantor" / "game" / "Main.java").string()};
        command.err = utils::process::Stdio::Capture;
        auto compiled = run(utils::process::run(command, std::chrono::minutes(2)));
        EXPECT_TRUE(compiled && compiled->status.success())
            << (compiled ? compiled->err : compiled.error().message());
        auto bytes =
            vantor::test::read_text_file(src / "classes" / "vantor" / "game" / "Main.class");
        return install::zip_bytes(scratch("game.jar"), {{"vantor/game/Main.class", bytes}});
    }

    // Starts the service and installs the instances (the fixture's own one
    // when none is named) through the queues, one after the other.
    void install_through(Ui& ui, std::vector<instance::handle::InstanceHandle> handles = {}) {
        namespace request = bridge::message::request;
        if (handles.empty()) {
            handles.push_back(handle);
        }
        ui.started();
        ASSERT_TRUE(wait_for<to_frontend::Backends>(ui, [](const to_frontend::Backends& b) {
            return !b.backends->empty() &&
                   (*b.backends)[0].state.is<bridge::message::FetchState::Loaded>();
        }));
        for (const auto& one : handles) {
            ui.send(request::Install{one, false, false});
            auto installed = wait_for_view(ui, one, [](const bridge::message::InstanceView& v) {
                return v.status.is<bridge::message::InstanceLiveStatus::Installed>() ||
                       v.status.is<bridge::message::InstanceLiveStatus::Failed>();
            });
            ASSERT_TRUE(installed);
            ASSERT_TRUE(installed->status.is<bridge::message::InstanceLiveStatus::Installed>())
                << *installed->status.get_if<bridge::message::InstanceLiveStatus::Failed>()->error;
        }
    }

    // One run of the launcher: it installs the instances (the fixture's own
    // one when none is named), starts the fixture's instance's game so that
    // it runs until released (see GAME_SOURCE) and quits while the game
    // runs. Gives the game's process id.
    enum class Quit {
        Closed,   // the window closes: the backend stops, then its runtime goes
        Dropped,  // the process ends before the backend saw the window close
    };
    std::optional<pid_t> quit_while_held(
        std::vector<instance::handle::InstanceHandle> installs = {}, Quit quit = Quit::Closed) {
        Ui ui(data);
        install_through(ui, std::move(installs));
        if (::testing::Test::HasFatalFailure()) {
            return std::nullopt;
        }
        vantor::test::write_text_file(game_dir() / "hold", "");
        ui.send(bridge::message::request::Launch{handle, std::nullopt});
        if (!wait_for_view(ui, handle,
                           [](const bridge::message::InstanceView& v) {
                               return v.status.is<bridge::message::InstanceLiveStatus::Running>();
                           }) ||
            !vantor::test::wait_until([&] { return fs::exists(game_dir() / "game.pid"); })) {
            return std::nullopt;
        }
        if (quit == Quit::Closed) {
            ui.close();
        } else {
            ui.drop_runtime();
        }
        return std::stoi(vantor::test::read_text_file(game_dir() / "game.pid"));
    }

    fs::path game_dir() const { return data / "instances" / "pack" / "minecraft"; }
    fs::path game_log() const { return data / "logs" / "latest_minecraft_launch.log"; }

    std::optional<vantor::test::MachineJava> java;
    instance::version_metadata::Download meta;
    utils::url::Url manifest_url = url("/");
    instance::handle::InstanceHandle handle;
};

}  // namespace vantor::test::service
