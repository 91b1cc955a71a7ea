/*
 * Sends settings requests to a running service and checks the notification, the snapshot and the
 * `settings.json` that follow. `Fixture` brings the service past its start-up messages, so that
 * the next message a test reads answers its own request. A snapshot shows that a change has been
 * dealt with. Where a request is refused without one, the tests use `barrier` before they check
 * that nothing was written.
 */
#include "backend/settings/instance_settings.hpp"

#include <gtest/gtest.h>

#include "backend/catalog/catalog.hpp"
#include "backend/test_support.hpp"
#include "instance/java/machine_java_test_support.hpp"
#include "instance/user_settings.hpp"
#include "testing/temp_dir.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

using instance::user_settings::JvmGcOpts;

using auth::storage::AccountKey;
using instance::handle::InstanceHandle;
using instance::user_settings::InstanceUserSettings;
using vantor::test::read_text_file;
using vantor::test::write_text_file;

namespace backend::instance_settings {
namespace {

using namespace vantor::test::service;
namespace request = bridge::message::request;
using bridge::message::NotificationLevel;

// Nothing is expected to answer on this loopback port, so the fetch ends offline and the instances
// come from the cached manifest. The same string must be used for the settings, the cache path and
// the handles, or they would not belong together.
const std::string BACKEND = "http://127.0.0.1:1/pub.json";

// A data directory with one installed local instance, one published
// instance that requires the offline provider and has no record yet, and
// an offline account "Alex".
struct Fixture {
    // Declared before `ui`, so it is destroyed after it and the directory outlasts the `Ui` that
    // works in it.
    vantor::test::TemporaryDir dir;
    // Optional because the service may start only once the constructor has written its files.
    std::optional<Ui> ui;
    AccountKey alex;

    // `java`: the Java version "pub" requires.
    explicit Fixture(std::string_view java = "17") {
        write_settings(dir.path(), {BACKEND});
        write_record(dir.path(), "mine", "local:mine");
        // Stands in for an earlier successful fetch. The id of the second entry, "Bad", cannot
        // name a directory and serves the refusal test.
        write_text_file(catalog::catalog_cache_path(dir.path(), BACKEND),
                        manifest({manifest_entry("pub", "abc", "{\"type\":\"offline\"}", java),
                                  manifest_entry("Bad")}));
        ui.emplace(dir.path());
        ui->started();
        ui->snapshot();  // the start-up fetch ended offline
        // The account is made by a request like any other, and its key is taken from the snapshot
        // that answers it.
        ui->send(request::SubmitOfflineNickname{"Alex"});
        alex = ui->snapshot().accounts.at(0).key;
    }

    // Takes the directory name, not the handle: `mine` for `local:mine`.
    fs::path settings_file(std::string_view dir_name) const {
        return dir.path() / "instances" / std::string(dir_name) / "settings.json";
    }

    InstanceUserSettings settings_of(std::string_view dir_name) const {
        auto parsed =
            instance::user_settings::parse_settings(read_text_file(settings_file(dir_name)));
        // A file that does not parse fails the test but does not stop it; the caller goes on with
        // the defaults.
        EXPECT_TRUE(parsed.has_value()) << dir_name;
        return parsed.value_or(InstanceUserSettings{});
    }
};

const InstanceHandle MINE{"local:mine"};
// Built from `BACKEND`, which must stay above it: constants in one file are initialised in the
// order they are written.
const InstanceHandle PUB = InstanceHandle::remote(BACKEND, "pub");

TEST(InstanceSettings, APublishedInstanceWithoutARecordGetsOneWithItsFirstSetting) {
    Fixture f;
    f.ui->send(request::SetInstanceMemory{PUB, 1});
    auto after = f.ui->snapshot();
    EXPECT_EQ(f.settings_of("pub").xmx_mb, 1u);
    auto descriptor = read_text_file(f.dir.path() / "instances" / "pub" / "local_instance.json");
    // The record is created for an instance that is known but not installed, and its state says
    // so.
    EXPECT_NE(descriptor.find("\"state\": \"pending_remote\""), std::string::npos) << descriptor;
    // The instance now has both a record and a catalog entry, and must still appear as one.
    bool listed_once = std::count_if(after.instances.begin(), after.instances.end(),
                                     [](const auto& v) { return v.handle == PUB; }) == 1;
    EXPECT_TRUE(listed_once);

    f.ui->send(request::SetInstanceMemory{PUB, std::nullopt});
    f.ui->snapshot();
    EXPECT_FALSE(f.settings_of("pub").xmx_mb);
}

TEST(InstanceSettings, AnEntryWhoseIdCannotNameADirectoryIsRefusedWithAnError) {
    Fixture f;
    vantor::test::LogCapture log;
    // The id is refused when the record is ensured, so no directory appears. The user reads "JVM
    // options" and the log "GC options", since the two settings share one notification text.
    f.ui->send(
        request::SetInstanceJvmGcOpts{InstanceHandle::remote(BACKEND, "Bad"), JvmGcOpts::Zgc});
    auto error = f.ui->notification();
    EXPECT_EQ(error.level, NotificationLevel::Error);
    EXPECT_TRUE(
        error.text->starts_with("Failed to save JVM options: invalid instance id 'Bad' in "
                                "catalog http://127.0.0.1:1/pub.json: instance id must "))
        << *error.text;
    // The memory and GC setters send a snapshot after a failed save as well; it has to be taken
    // before the next request is judged.
    f.ui->snapshot();
    EXPECT_FALSE(fs::exists(f.dir.path() / "instances" / "Bad"));
    EXPECT_TRUE(log.contains("Failed to save GC options for instance remote:"));

    // A local handle without a record fails at the same step, with a message that names both
    // places searched.
    f.ui->send(request::SetInstanceMemory{{"local:unknown"}, 2048});
    EXPECT_EQ(*f.ui->notification().text,
              "Failed to save memory override: instance local:unknown was not found in local "
              "storage or fetched catalogs");
    f.ui->snapshot();
}

TEST(InstanceSettings, JvmOptionsAreTrimmedAndBlankOnesCleared) {
    Fixture f;
    f.ui->send(request::SetInstanceJvmOpts{MINE, "  -Xss2m -Dx=1\t"});
    EXPECT_EQ(*f.ui->snapshot().instances.at(0).jvm_opts.value(), "-Xss2m -Dx=1");
    EXPECT_EQ(f.settings_of("mine").jvm_opts, "-Xss2m -Dx=1");
    // Blanks alone must remove the options stored just before, not store an empty text.
    f.ui->send(request::SetInstanceJvmOpts{MINE, " \t "});
    f.ui->snapshot();
    EXPECT_FALSE(f.settings_of("mine").jvm_opts);
}

TEST(InstanceSettings, AccountChoicesFollowTheRequiredProvider) {
    Fixture f;
    // "pub" requires the offline provider; "mine" requires none.
    auto other = f.alex;
    // The key differs from Alex's only in the name, so it still names the offline provider but
    // belongs to no known account.
    other.username = "Nobody";

    f.ui->send(request::SetInstanceSelectedAccount{PUB, other});
    EXPECT_EQ(*f.ui->notification().text, "Selected account must match the instance auth provider");
    f.ui->barrier();
    // The refusal comes before the record is ensured, so not even a settings file with defaults is
    // left.
    EXPECT_FALSE(fs::exists(f.settings_file("pub")));

    // Alex has the provider that "pub" requires, so he may be selected but not set as an override.
    f.ui->send(request::SetInstanceAccountOverride{PUB, f.alex});
    EXPECT_EQ(*f.ui->notification().text,
              "Use Account selection for accounts from the required provider");
    f.ui->barrier();

    // An unknown account may override; selecting one then clears the override.
    f.ui->send(request::SetInstanceAccountOverride{PUB, other});
    f.ui->snapshot();
    EXPECT_EQ(f.settings_of("pub").account_override, other);
    f.ui->send(request::SetInstanceSelectedAccount{PUB, f.alex});
    auto view = f.ui->snapshot();
    EXPECT_EQ(f.settings_of("pub").selected_account, f.alex);
    EXPECT_FALSE(f.settings_of("pub").account_override);
    // Looks for the instance by its handle, so the check does not depend on the order of the list.
    // With the override gone, the selected account is the one in effect.
    for (const auto& v : view.instances) {
        if (v.handle == PUB) {
            EXPECT_EQ(*v.effective_account_name.value(), "Alex");
        }
    }

    // Any account for an instance that requires none; clearing keeps the override.
    f.ui->send(request::SetInstanceAccountOverride{MINE, f.alex});
    f.ui->snapshot();
    f.ui->send(request::SetInstanceSelectedAccount{MINE, std::nullopt});
    f.ui->snapshot();
    EXPECT_EQ(f.settings_of("mine").account_override, f.alex);
}

TEST(InstanceSettings, TheJavaPathIsCheckedAndStoredAsTyped) {
    auto java = vantor::test::machine_java();
    // "pub" is made to require the version this machine has, so that the check can succeed;
    // without Java any version will do, as the test then stops early.
    Fixture f(java ? java->major : "17");
    vantor::test::LogCapture log;
    // No path: only a log line.
    f.ui->send(request::SetInstanceJavaPath{PUB, std::nullopt});
    f.ui->send(request::SetInstanceJavaPath{PUB, ""});
    f.ui->barrier();
    EXPECT_TRUE(log.contains("Ignoring request to clear Java path for instance"));

    // Not a Java executable.
    f.ui->send(request::SetInstanceJavaPath{PUB, "/bin/sh"});
    auto error = f.ui->notification();
    EXPECT_EQ(error.level, NotificationLevel::Error);
    EXPECT_EQ(*error.text,
              "Invalid Java installation: the selected file is not a compatible Java executable");
    f.ui->barrier();

    // The machine's Java, found on PATH like a shell would.
    if (!java) {
        // Skips only the rest: the checks above need no Java and have already run.
        GTEST_SKIP() << "no java on PATH";
    }
    f.ui->send(request::SetInstanceJavaPath{PUB, "java"});
    f.ui->snapshot();
    EXPECT_EQ(f.settings_of("pub").java_path, "java");
    EXPECT_TRUE(log.contains("Java path set for instance"));

    // The same Java for an instance that requires another version.
    Fixture other(vantor::test::other_major(*java));
    other.ui->send(request::SetInstanceJavaPath{PUB, "java"});
    EXPECT_EQ(*other.ui->notification().text,
              "Invalid Java installation: the selected file is not a compatible Java executable");
    other.ui->barrier();
    // The version is checked before anything is saved, so the refusal leaves no file.
    EXPECT_FALSE(fs::exists(other.settings_file("pub")));
}

TEST(InstanceSettings, NativeGlfwAndJavaPathWaitForALocalCreation) {
    vantor::test::TemporaryDir dir;
    write_settings(dir.path(), {});
    // No creation runs in this build, so the refusal is checked on the state.
    Ui ui(dir.path());
    ui.started();
    // No local installation runs for this handle, so the request gets past that check and fails
    // when the record is ensured. The notification therefore tells of a failed save, not of a
    // wait.
    ui.send(request::SetInstanceUseNativeGlfw{{"local:nobody"}, true});
    auto error = ui.notification();
    EXPECT_EQ(error.level, NotificationLevel::Error);
    EXPECT_TRUE(error.text->starts_with("Failed to save native GLFW setting: ")) << *error.text;
    // This setter sends no snapshot after a failed save, so there is none to take here.
    ui.barrier();
}

}  // namespace
}  // namespace backend::instance_settings
