/*
 * Exercises keeping signed-in accounts in a JSON file: loading, inserting, deleting, and what
 * remains after a damaged file or a failed write. The first fixture gives a test its own directory
 * and runs the store's asynchronous calls to completion, so results can be checked both in memory
 * and against the file's text. The second runs the sign-in flow against scripted HTTP routes,
 * stores what it yields, reloads it and signs in again from the stored tokens. Those routes share
 * a token counter, which the test body also raises to make a stored Microsoft token stale.
 */
#include "auth/storage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <future>

#include "auth/flow.hpp"
#include "auth/test_support.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

using utils::uuid::Uuid;

namespace auth::storage {
namespace {

namespace fs = std::filesystem;
using auth::providers::elyby::ElyByAuthProvider;
using auth::providers::microsoft::MicrosoftAuthProvider;
using auth::providers::offline::OfflineAuthProvider;
using auth::providers::telegram::TGAuthProvider;
using providers::AuthProviderConfig;
using user_info::AccountData;
using user_info::UserInfo;

// Lower case with hyphens is the form the store writes, so these constants can be pasted straight
// into the expected file text.
const std::string ID_A = "11111111-2222-4333-8444-555555555555";
const std::string ID_B = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
const std::string PLAYER = "069a79f4-44e9-4726-a5be-fca90e38aaf5";

// For literals known to be well formed: value() throws on a text that does not parse, which ends
// the test.
Uuid id(const std::string& text) {
    return utils::uuid::parse(text).value();
}

// The name comes first here although AccountData starts with the access token. The default uuid is
// evaluated at each call, so two accounts made without one get different player ids.
AccountData account(std::string name, std::string access, std::optional<std::string> refresh,
                    Uuid uuid = utils::uuid::new_v4()) {
    return AccountData{std::move(access), std::move(refresh), UserInfo{uuid, std::move(name)}};
}

// GoogleTest builds a new fixture object for each test, so the directory starts empty and no file
// leaks from one test into the next.
class AuthStore : public ::testing::Test {
  protected:
    // Must name the same path the store derives from its data directory; the first test compares
    // it with store->path().
    fs::path file() const { return dir.path() / "auth_data.json"; }

    void write(std::string_view text) const { vantor::test::write_text_file(file(), text); }
    std::string read() const { return vantor::test::read_text_file(file()); }

    // Reads the directory afresh on each call, so a second load() shows what reached the disk and
    // not what an earlier store holds in memory.
    std::expected<AuthStorage, AuthStorageError> load() {
        return runtime.block_on(AuthStorage::load(dir.path()));
    }

    // Blocks the test thread until the task ends. The task is taken by value and moved on, so a
    // call can be passed in directly.
    template <class T>
    T run(utils::runtime::Task<T> task) {
        return runtime.block_on(std::move(task));
    }

    utils::runtime::Runtime runtime{2};
    vantor::test::TemporaryDir dir;
};

TEST_F(AuthStore, MissingFileIsAnEmptyStoreUntilTheFirstInsertWritesIt) {
    // A missing file is a success with no entries, not an error, and loading alone must not create
    // the file.
    auto store = load();
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_TRUE(store->providers().empty());
    EXPECT_TRUE(store->accounts().empty());
    EXPECT_EQ(store->path(), file());
    EXPECT_FALSE(fs::exists(file()));

    auto key = run(store->insert_account(ElyByAuthProvider{"id", "secret", "Vantor Launcher"},
                                         account("Steve", "ely-access", std::nullopt, id(PLAYER))));
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(key->username, "Steve");
    // The provider id is random, so the expected text below is built from the returned key instead
    // of a constant.
    EXPECT_EQ(key->provider_id.version(), Uuid::version_random_number_based);
    const auto provider = utils::uuid::to_string(key->provider_id);
    // Compares the whole text, which fixes the key order, the absence of spaces, and that a
    // missing refresh token is written as null and not left out.
    EXPECT_EQ(
        read(),
        R"({"providers":{")" + provider +
            R"(":{"type":"ely.by","client_id":"id","client_secret":"secret","launcher_name":"Vantor Launcher"}},)"
            R"("accounts":[{"provider_id":")" +
            provider +
            R"(","access_token":"ely-access","refresh_token":null,"user_info":{"uuid":")" + PLAYER +
            R"(","username":"Steve"}}]})");

    // Only the owner may read the tokens.
    struct stat st {};
    // ASSERT, because st holds no useful mode when stat fails.
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // The round trip: a fresh load must give back equal accounts and providers, including the
    // random provider id.
    auto again = load();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->accounts(), store->accounts());
    EXPECT_EQ(again->providers(), store->providers());
}

TEST_F(AuthStore, DamagedFilesFailTheLoadAndAreLeftAsTheyAre) {
    struct Case {
        std::string text;
        AuthStorageError::Kind kind;
        std::string message;
    };
    // Three kinds are told apart: text that is not JSON or has the wrong fields is Parse, valid
    // JSON that is not an object is Root, and a byte that is not UTF-8 is Read, even inside
    // otherwise good JSON. Having just one of the two top-level fields is an error, while having
    // neither is accepted in a later test.
    const Case cases[] = {
        {"", AuthStorageError::Kind::Parse, "failed to parse auth storage JSON: "},
        {"  \n", AuthStorageError::Kind::Parse, "failed to parse auth storage JSON: "},
        {"{", AuthStorageError::Kind::Parse, "failed to parse auth storage JSON: "},
        {"[]", AuthStorageError::Kind::Root, "auth storage JSON root must be an object"},
        {"null", AuthStorageError::Kind::Root, "auth storage JSON root must be an object"},
        {"\"x\"", AuthStorageError::Kind::Root, "auth storage JSON root must be an object"},
        {"5", AuthStorageError::Kind::Root, "auth storage JSON root must be an object"},
        {R"({"providers":{}})", AuthStorageError::Kind::Parse,
         "failed to parse auth storage JSON: missing field `accounts`"},
        {R"({"accounts":[]})", AuthStorageError::Kind::Parse,
         "failed to parse auth storage JSON: missing field `providers`"},
        {R"({"providers":{"not-a-uuid":{"type":"offline"}},"accounts":[]})",
         AuthStorageError::Kind::Parse, "failed to parse auth storage JSON: "},
        {R"({"providers":{")" + ID_A + R"(":{"type":"nope"}},"accounts":[]})",
         AuthStorageError::Kind::Parse,
         "failed to parse auth storage JSON: unknown variant `nope`"},
        {R"({"providers":{},"accounts":[{"provider_id":")" + ID_A + R"(","user_info":{"uuid":")" +
             PLAYER + R"(","username":"x"}}]})",
         AuthStorageError::Kind::Parse,
         "failed to parse auth storage JSON: missing field `access_token`"},
        {R"({"providers":{},"accounts":[{"provider_id":")" + ID_A +
             R"(","access_token":"a","user_info":{"uuid":"bad","username":"x"}}]})",
         AuthStorageError::Kind::Parse, "failed to parse auth storage JSON: "},
        {"{\"providers\":{},\"accounts\":[],\"x\":\"\xff\"}", AuthStorageError::Kind::Read,
         "failed to read auth storage from disk: "},
    };
    for (const auto& c : cases) {
        // Replaces the text of the previous case, so the cases do not depend on each other.
        write(c.text);
        auto store = load();
        ASSERT_FALSE(store) << c.text;
        EXPECT_EQ(store.error().kind, c.kind) << c.text << ": " << store.error().message();
        // Only the start is compared: some entries give just the fixed prefix, because the detail
        // after it comes from the parser.
        EXPECT_TRUE(store.error().message().starts_with(c.message))
            << c.text << ": " << store.error().message();
        // A failed load must neither repair nor empty the file, or the user's accounts would be
        // lost for good.
        EXPECT_EQ(read(), c.text);
    }

    // A folder in the file's place cannot be read.
    fs::remove(file());
    // The path has to be free before a directory can take it, hence the removal just before.
    fs::create_directory(file());
    auto folder = load();
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, AuthStorageError::Kind::Read);
}

// A token written where the provider id belongs makes the load fail as a bad uuid. The message may
// say so but must not quote the value, since error texts can end up in logs.
TEST_F(AuthStore, AMisplacedTokenDoesNotReachTheParseError) {
    write(
        R"({"providers":{},"accounts":[{"provider_id":"tok-en-secret","access_token":"a","user_info":{"uuid":")" +
        PLAYER + R"(","username":"x"}}]})");
    auto store = load();
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message().find("tok-en-secret"), std::string::npos)
        << store.error().message();
}

TEST_F(AuthStore, ReadsMoreThanItWrites) {
    // Upper-case ids, a missing refresh token, unknown keys at every level and
    // a repeated key whose last value counts; two texts of one provider id
    // leave the later one.
    const std::string upper_a = "11111111222243338444555555555555";
    write(
        R"({"version":3,"providers":{")" + ID_A + R"(":{"type":"offline"},")" + upper_a +
        R"(":{"type":"telegram","auth_base_url":"https://tg.example"},")" + ID_B +
        R"(":{"type":"microsoft","x":1}},"accounts":[],"accounts":[{"provider_id":")" +
        std::string("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE") +
        R"(","access_token":"ms-access","user_info":{"uuid":"067A338F291D8928A31F9B399297D536","username":"Notch","skin":"x"},"extra":[1]}]})");
    auto store = load();
    ASSERT_TRUE(store) << store.error().message();
    // The file lists three providers, but two of them are spellings of ID_A, which leaves two.
    ASSERT_EQ(store->providers().size(), 2u);
    // Of the two entries for ID_A the first says offline and the second telegram; the second wins.
    EXPECT_EQ(*store->get_provider(id(ID_A)),
              AuthProviderConfig{TGAuthProvider{"https://tg.example"}});
    // The unknown key "x" inside this provider is ignored and does not affect equality.
    EXPECT_EQ(*store->get_provider(id(ID_B)), AuthProviderConfig{MicrosoftAuthProvider{}});
    // An unknown id gives a null pointer, so callers must check before they dereference the
    // result.
    EXPECT_EQ(store->get_provider(utils::uuid::new_v4()), nullptr);
    // "accounts" appears twice, first empty and then with one entry. One account here shows that
    // the last value counts.
    ASSERT_EQ(store->accounts().size(), 1u);
    EXPECT_EQ(store->accounts()[0], (StorageAccountEntry{id(ID_B), "ms-access", std::nullopt,
                                                         UserInfo{id(PLAYER), "Notch"}}));

    ASSERT_TRUE(run(store->save()));
    // Saving normalises what was read: ids become lower case with hyphens, unknown keys such as
    // "version" and "skin" are gone, and the absent refresh token turns into an explicit null.
    EXPECT_EQ(read(),
              R"({"providers":{")" + ID_A +
                  R"(":{"type":"telegram","auth_base_url":"https://tg.example"},")" + ID_B +
                  R"(":{"type":"microsoft"}},"accounts":[{"provider_id":")" + ID_B +
                  R"(","access_token":"ms-access","refresh_token":null,"user_info":{"uuid":")" +
                  PLAYER + R"(","username":"Notch"}}]})");

    // An object with neither field loads as an empty store, unlike one with a single field
    // missing, which is a parse error.
    write("{}");
    auto empty = load();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->providers().empty() && empty->accounts().empty());
}

TEST_F(AuthStore, EqualDescriptionsShareOneProviderId) {
    // Built directly, without load(): the store starts empty in memory and the first insert writes
    // the file.
    AuthStorage store(dir.path());
    const ElyByAuthProvider ely{"id", "secret", "Vantor Launcher"};
    auto steve = run(store.insert_account(ely, account("Steve", "a1", std::nullopt)));
    auto alex = run(store.insert_account(ely, account("Alex", "a2", std::nullopt)));
    ASSERT_TRUE(steve && alex);
    // The second insert finds a provider with an equal description and reuses its id instead of
    // making a new one.
    EXPECT_EQ(steve->provider_id, alex->provider_id);
    EXPECT_EQ(store.providers().size(), 1u);
    EXPECT_EQ(store.accounts().size(), 2u);

    // Differing only in the launcher name is another provider.
    auto renamed = run(store.insert_account(ElyByAuthProvider{"id", "secret", "Other"},
                                            account("Steve", "a3", std::nullopt)));
    ASSERT_TRUE(renamed);
    EXPECT_NE(renamed->provider_id, steve->provider_id);
    EXPECT_EQ(store.providers().size(), 2u);
    // "Steve" now exists twice. An account is identified by provider id and user name together, so
    // the same name under another provider is a separate entry.
    EXPECT_EQ(store.accounts().size(), 3u);
}

// Inserting under an existing provider and user name overwrites that entry where it stands, so the
// order of the list stays stable across sign-ins.
TEST_F(AuthStore, SignInAgainReplacesTheAccountInPlace) {
    AuthStorage store(dir.path());
    auto first =
        run(store.insert_account(MicrosoftAuthProvider{}, account("Steve", "old", "old-r")));
    ASSERT_TRUE(run(store.insert_account(MicrosoftAuthProvider{}, account("Alex", "x", "y"))));
    // Differs from the uuid of the first sign-in, to show that the player's uuid is replaced and
    // plays no part in matching.
    const auto new_uuid = utils::uuid::new_v4();
    auto again = run(store.insert_account(MicrosoftAuthProvider{},
                                          account("Steve", "new", std::nullopt, new_uuid)));
    ASSERT_TRUE(first && again);
    // Keys hold the provider id and user name, so they stay equal although the tokens and the uuid
    // changed.
    EXPECT_EQ(*first, *again);
    ASSERT_EQ(store.accounts().size(), 2u);
    // The whole entry is replaced, not merged: the old refresh token "old-r" does not survive a
    // sign-in that brings none.
    EXPECT_EQ(store.accounts()[0], (StorageAccountEntry{first->provider_id, "new", std::nullopt,
                                                        UserInfo{new_uuid, "Steve"}}));
    EXPECT_EQ(store.accounts()[1].user_info.username, "Alex");

    // User names are compared byte for byte.
    ASSERT_TRUE(
        run(store.insert_account(MicrosoftAuthProvider{}, account("steve", "z", std::nullopt))));
    // "steve" does not match "Steve", so it is added as a third entry.
    EXPECT_EQ(store.accounts().size(), 3u);
}

TEST_F(AuthStore, DeletingRemovesTheAccountAndProvidersNoAccountUses) {
    // A provider no account uses, straight from the file.
    write(R"({"providers":{")" + ID_A + R"(":{"type":"offline"}},"accounts":[]})");
    auto store = load();
    ASSERT_TRUE(store);
    auto steve = run(store->insert_account(MicrosoftAuthProvider{}, account("Steve", "a", "r")));
    auto tg = run(
        store->insert_account(TGAuthProvider{"https://tg"}, account("Alex", "b", std::nullopt)));
    ASSERT_TRUE(steve && tg);
    // One provider from the file plus two inserted. Inserting does not clear out unused providers;
    // only the deletions below do.
    EXPECT_EQ(store->providers().size(), 3u);

    // Nothing matches: the file is still written and the unused provider goes.
    ASSERT_TRUE(run(store->delete_account(AccountKey{steve->provider_id, "Nobody"})));
    EXPECT_EQ(store->accounts().size(), 2u);
    // Three minus the unused ID_A entry. The other two stay because Steve and Alex still refer to
    // them.
    EXPECT_EQ(store->providers().size(), 2u);
    // Looks in the file as well, since a deletion that matched nothing could have changed memory
    // alone.
    EXPECT_EQ(read().find(ID_A), std::string::npos);

    ASSERT_TRUE(run(store->delete_account(*steve)));
    ASSERT_EQ(store->accounts().size(), 1u);
    EXPECT_EQ(store->accounts()[0].user_info.username, "Alex");
    // Steve was the last account of the Microsoft provider, so the provider went with him.
    EXPECT_EQ(store->get_provider(steve->provider_id), nullptr);
    auto reloaded = load();
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->accounts(), store->accounts());
    EXPECT_EQ(reloaded->providers(), store->providers());
}

TEST_F(AuthStore, FailedSaveKeepsTheChangeInMemory) {
    // The data directory is a file: nothing can be written below it.
    fs::path blocked = dir.path() / "blocked";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the store is given its path.
    std::ofstream(blocked) << "x";
    AuthStorage store(blocked);
    // Has to exist before the inserts, as the last check of this test looks at what they logged.
    vantor::test::LogCapture logs;
    auto key =
        run(store.insert_account(OfflineAuthProvider{}, account("Steve", "Steve", std::nullopt)));
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind, AuthStorageError::Kind::Write);
    EXPECT_TRUE(key.error().message().starts_with("failed to write auth storage JSON to disk: "));
    // The insert reports failure yet stays in effect in memory, so the player can go on using the
    // account in this session. Callers must not take an error to mean that nothing changed.
    EXPECT_EQ(store.accounts().size(), 1u);
    EXPECT_EQ(store.providers().size(), 1u);

    // Deleting follows the same rule: the write fails, but the account and its now unused provider
    // are gone from memory.
    auto removed = run(store.delete_account(store.accounts()[0].key()));
    ASSERT_FALSE(removed);
    EXPECT_TRUE(store.accounts().empty());
    EXPECT_TRUE(store.providers().empty());

    // A text that is not UTF-8 cannot be written, and nothing is lost on disk.
    AuthStorage good(dir.path());
    ASSERT_TRUE(
        run(good.insert_account(OfflineAuthProvider{}, account("Alex", "Alex", std::nullopt))));
    // Taken after a good save, so the comparison below is with a file that really holds an
    // account.
    auto before = read();
    // The byte 0xFF never occurs in UTF-8, so these strings cannot be put into the JSON text.
    auto bad =
        run(good.insert_account(OfflineAuthProvider{}, account("\xff", "\xff", std::nullopt)));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, AuthStorageError::Kind::Write);
    // The file must be byte for byte as before; a write that emptied it first and then failed
    // would destroy Alex's entry.
    EXPECT_EQ(read(), before);
    // "Alex" is both the user name and the access token of this account, so a hit would mean the
    // token was logged.
    EXPECT_FALSE(logs.contains("Alex"));
}

}  // namespace
}  // namespace auth::storage

namespace auth::storage {
namespace {

using vantor::test::RecordedRequest;
using vantor::test::ScriptedResponse;
using namespace std::chrono_literals;

// Every provider, from sign-in to the stored account and back.
class AuthStoreSignIns : public vantor::test::auth::Services {
  protected:
    // The Microsoft routes pass one digit down the chain: ms-access-1 becomes xbl-1, then xsts-1,
    // then game-1. The final game token therefore shows which token answer it came from.
    void SetUp() override {
        // Microsoft: device code, a token at the first poll, the exchange and
        // a profile that accepts only the newest game token.
        server.route(
            "POST", "/ms/oauth20_connect.srf",
            ScriptedResponse::json(
                200,
                R"({"device_code":"dev","user_code":"CODE","verification_uri":"https://l.example/","expires_in":900,"interval":1})"));
        server.route("POST", "/ms/oauth20_token.srf", [this](const RecordedRequest&) {
            // Incremented before use, so the first answer carries 1. Sign-in and refresh both
            // count, as they share this route.
            auto n = std::to_string(++ms_tokens);
            return ScriptedResponse::json(
                200, R"({"token_type":"bearer","access_token":"ms-access-)" + n +
                         R"(","refresh_token":"ms-refresh-)" + n + R"("})");
        });
        server.route("POST", "/xbl/user/authenticate", [](const RecordedRequest& r) {
            // "ms-access-" is 10 characters long, so at + 10 is the digit after it. Just one
            // character is copied, which holds while the counter stays below 10.
            auto at = r.body.find("ms-access-");
            return ScriptedResponse::json(200, R"({"Token":"xbl-)" + r.body.substr(at + 10, 1) +
                                                   R"(","DisplayClaims":{"xui":[{"uhs":"u"}]}})");
        });
        server.route("POST", "/xsts/xsts/authorize", [](const RecordedRequest& r) {
            auto at = r.body.find("xbl-");
            return ScriptedResponse::json(
                200, R"({"Token":"xsts-)" + r.body.substr(at + 4, 1) + R"(","DisplayClaims":{}})");
        });
        server.route("POST", "/mc/authentication/login_with_xbox", [](const RecordedRequest& r) {
            auto at = r.body.find("xsts-");
            return ScriptedResponse::json(
                200, R"({"username":"u","access_token":"game-)" + r.body.substr(at + 5, 1) +
                         R"(","token_type":"Bearer","expires_in":86400})");
        });
        server.route("GET", "/mc/minecraft/profile", [this](const RecordedRequest& r) {
            // The counter is read at the time of the request, so raising it makes each game token
            // handed out earlier fail with 401.
            if (r.header("Authorization") != "Bearer game-" + std::to_string(ms_tokens.load())) {
                return ScriptedResponse::json(401, "{}");
            }
            return ScriptedResponse::json(
                200, R"({"id":"069a79f444e94726a5befca90e38aaf5","name":"Notch"})");
        });
        // Telegram.
        server.route("GET", "/tg/info", ScriptedResponse::json(200, R"({"bot_username":"bot"})"));
        server.route("POST", "/tg/login/start",
                     ScriptedResponse::json(200, R"({"code":"c","intermediate_token":"it"})"));
        server.route("POST", "/tg/login/poll",
                     ScriptedResponse::json(200, R"({"user":{"access_token":"tg-access"}})"));
        server.route("GET", "/tg/login/profile", [](const RecordedRequest& r) {
            return r.header("Authorization") == "Bearer tg-access"
                       ? ScriptedResponse::json(
                             200,
                             R"({"uuid":"ffc8fdc9-5824-509e-8a57-c99b940fb996","username":"Tg"})")
                       : ScriptedResponse::json(401, "{}");
        });
        // Ely.by.
        server.route(
            "POST", "/ely/api/oauth2/v1/token",
            ScriptedResponse::json(200, R"({"access_token":"ely-access","token_type":"Bearer"})"));
        server.route(
            "GET", "/ely/api/account/v1/info",
            ScriptedResponse::json(
                200, R"({"uuid":"2b5ae3a1-1a4c-4d33-8e8a-8d4b3b1e7c11","username":"Ely"})"));
    }

    // Covers the providers that need no browser callback. Passing std::nullopt asks for a full
    // sign-in; passing an account lets the flow start from its tokens.
    std::expected<AccountData, flow::PerformAuthError> sign_in(const AuthProviderConfig& config,
                                                               std::optional<AccountData> stored) {
        return run(flow::perform_auth(config, client, prompt, std::move(stored), options()));
    }

    // The Ely.by sign-in needs the browser's callback.
    std::expected<AccountData, flow::PerformAuthError> sign_in_ely(
        const AuthProviderConfig& config) {
        // Started in the background because the flow waits for a callback that this same thread
        // has to send; blocking on it here would leave nobody to play the browser.
        auto done = boost::asio::co_spawn(
            boost::asio::make_strand(runtime.context()),
            flow::perform_auth(config, client, prompt, std::nullopt, options()),
            boost::asio::use_future);
        // Waits for the prompt to show the link, which carries both the callback port and the
        // state to be sent back.
        auto link = await_callback_link();
        vantor::test::auth::get(link.port, "/?code=c&state=" + link.state);
        // Longer than the 20 seconds options() allows for the callback, so the flow's own time-out
        // would come first.
        EXPECT_EQ(done.wait_for(30s), std::future_status::ready);
        return done.get();
    }

    // The number of the newest Microsoft token. Atomic because both the route handlers and the
    // test body change it.
    std::atomic<int> ms_tokens = 0;
};

TEST_F(AuthStoreSignIns, EveryProviderSignsInIsStoredAndSignsInAgainFromTheStore) {
    vantor::test::LogCapture logs;
    vantor::test::TemporaryDir data;
    auto store = run(AuthStorage::load(data.path()));
    ASSERT_TRUE(store);

    // The order matters: accounts are stored in it, and the checks below rely on it for names and
    // for index 1 being Microsoft.
    const AuthProviderConfig configs[] = {
        OfflineAuthProvider{},
        MicrosoftAuthProvider{},
        TGAuthProvider{base("/tg")},
        ElyByAuthProvider{"client", "client-secret", "Vantor Launcher"},
    };
    for (const auto& config : configs) {
        // A new recorder for each round, so waiting for the first message cannot be satisfied by
        // one left over from an earlier provider.
        prompt = std::make_shared<vantor::test::auth::RecordingMessageProvider>("Steve");
        auto account = config.kind() == AuthProviderConfig::Kind::ElyBy
                           ? sign_in_ely(config)
                           : sign_in(config, std::nullopt);
        ASSERT_TRUE(account) << config.debug() << ": " << account.error().message();
        ASSERT_TRUE(run(store->insert_account(config, *account))) << config.debug();
    }

    // Loaded from disk into a second object, so the rest of the test depends on what was saved and
    // not on the first store's memory.
    auto reloaded = run(AuthStorage::load(data.path()));
    ASSERT_TRUE(reloaded) << reloaded.error().message();
    ASSERT_EQ(reloaded->accounts().size(), 4u);
    EXPECT_EQ(reloaded->providers().size(), 4u);
    std::vector<std::string> names;
    for (const auto& entry : reloaded->accounts()) {
        names.push_back(entry.user_info.username);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Steve", "Notch", "Tg", "Ely"}));
    const auto& microsoft = reloaded->accounts()[1];
    // One token answer so far, so the digit passed down the chain is 1.
    EXPECT_EQ(microsoft.access_token, "game-1");
    EXPECT_EQ(microsoft.refresh_token, "ms-refresh-1");

    // The Microsoft token expires at the service: signing in from the store
    // refreshes it; the others' stored tokens are still good.
    ++ms_tokens;
    // Iterates over a copy, because insert_account in the loop changes the list that accounts()
    // refers to.
    for (const auto& entry : std::vector<StorageAccountEntry>(reloaded->accounts())) {
        const auto* config = reloaded->get_provider(entry.provider_id);
        ASSERT_NE(config, nullptr);
        if (config->kind() == AuthProviderConfig::Kind::Offline) {
            continue;  // used as stored
        }
        prompt = std::make_shared<vantor::test::auth::RecordingMessageProvider>();
        // For Microsoft, the counter went from 1 to 2, so game-1 gets a 401. The refresh then
        // raises it to 3 and yields game-3, which the profile route accepts.
        auto again =
            sign_in(*config, AccountData{entry.access_token, entry.refresh_token, entry.user_info});
        ASSERT_TRUE(again) << config->debug() << ": " << again.error().message();
        // No prompt calls at all means the stored tokens were enough and the player was not asked
        // anything.
        EXPECT_TRUE(prompt->calls().empty()) << config->debug();
        auto key = run(reloaded->insert_account(*config, *again));
        ASSERT_TRUE(key);
        // The same provider and user name must come back, so the insert replaces the entry instead
        // of adding a fifth account.
        EXPECT_EQ(*key, entry.key());
    }
    auto last = run(AuthStorage::load(data.path()));
    ASSERT_TRUE(last);
    ASSERT_EQ(last->accounts().size(), 4u);
    // 3 and not 2: the test body used up 2 without a token being issued for it.
    EXPECT_EQ(last->accounts()[1].access_token, "game-3");
    EXPECT_EQ(last->accounts()[1].refresh_token, "ms-refresh-3");
    // Only the one device-code sign-in; the second token came from a refresh.
    EXPECT_EQ(requests_to("/ms/oauth20_connect.srf").size(), 1u);

    // Prefixes are enough to catch each numbered token, for example both game-1 and game-3.
    for (const char* secret :
         {"game-", "ms-access", "ms-refresh", "tg-access", "ely-access", "client-secret"}) {
        EXPECT_FALSE(logs.contains(secret)) << secret;
    }
}

}  // namespace
}  // namespace auth::storage
