// The rules of tarn serve that need no running server: who is let in, which names become
// paths, and how a run's outcome file is read back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "access.h"
#include "outcome.h"
#include "workspace.h"

namespace fs = std::filesystem;
using namespace tarn_serve;

namespace {

// Has the 64-character length that Access_NewToken is held to below, so the rows with 'b' or with
// 63 characters differ from it in content or length alone.
const std::string kToken(64, 'a');
// The Host and Origin strings in the table spell this port out as 8765, so change them together;
// otherwise rows that expect 200 would name a foreign port.
constexpr int kPort = 8765;

struct AccessCase {
    const char *what;
    // Filled by position in the table: peer address, Host header, token from the address, Cookie
    // header, Origin header, and whether the request is a post.
    AccessRequest request;
    int status;
    // True in one row only: a token arriving in the address is handed back as a cookie, while a
    // request that already carries the cookie gets no new one.
    bool set_cookie;
};

// The status tells the rules apart: 421 for a Host that is missing or names another host or port,
// even with the right token, and 403 for a bad peer, token or Origin. The last two posts differ
// from the accepted one only in Origin, so a valid cookie alone does not admit a post.
TEST(ServeAccess, EachRuleRefusesItsRequest) {
    const std::string cookie = std::string(kTokenCookie) + "=" + kToken;
    const AccessCase cases[] = {
        {"token in the address", {"127.0.0.1", "127.0.0.1:8765", kToken, "", "", false}, 200, true},
        {"token in the cookie", {"127.0.0.1", "localhost:8765", "", "x=1; " + cookie + "; y=2", "", false}, 200, false},
        {"no token", {"127.0.0.1", "127.0.0.1:8765", "", "", "", false}, 403, false},
        {"wrong token", {"127.0.0.1", "127.0.0.1:8765", std::string(64, 'b'), "", "", false}, 403, false},
        {"token cut short", {"127.0.0.1", "127.0.0.1:8765", kToken.substr(0, 63), "", "", false}, 403, false},
        {"wrong cookie", {"127.0.0.1", "127.0.0.1:8765", "", std::string(kTokenCookie) + "=x", "", false}, 403, false},
        {"cookie of another name", {"127.0.0.1", "127.0.0.1:8765", "", "other=" + kToken, "", false}, 403, false},
        {"peer on the network", {"192.168.1.20", "127.0.0.1:8765", kToken, "", "", false}, 403, false},
        {"peer on another interface", {"10.0.0.2", "127.0.0.1:8765", "", cookie, "", false}, 403, false},
        {"another host named", {"127.0.0.1", "attacker.example:8765", kToken, "", "", false}, 421, false},
        {"another port named", {"127.0.0.1", "127.0.0.1:80", kToken, "", "", false}, 421, false},
        {"no Host header", {"127.0.0.1", "", kToken, "", "", false}, 421, false},
        {"a post from this server", {"127.0.0.1", "127.0.0.1:8765", "", cookie, "http://127.0.0.1:8765", true}, 200, false},
        {"a post from another site", {"127.0.0.1", "127.0.0.1:8765", "", cookie, "http://attacker.example", true}, 403, false},
        {"a post from another port", {"127.0.0.1", "127.0.0.1:8765", "", cookie, "http://127.0.0.1:9999", true}, 403, false},
    };
    for (const AccessCase &c : cases) {
        const AccessVerdict v = Access_Check(c.request, kToken, kPort);
        EXPECT_EQ(v.status, c.status) << c.what;
        EXPECT_EQ(v.set_cookie, c.set_cookie) << c.what;
        if (c.status != 200) EXPECT_FALSE(v.reason.empty()) << c.what;
    }
}

TEST(ServeAccess, TokensAreLongRandomAndHexadecimal) {
    const std::string a = Access_NewToken(), b = Access_NewToken();
    ASSERT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    // Hexadecimal digits need no escaping in an address or a cookie, so the token reads the same
    // from both.
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    // An empty token never matches an empty cookie or address.
    EXPECT_EQ(Access_Check({"127.0.0.1", "127.0.0.1:1", "", "", "", false}, "", 1).status, 403);
}

TEST(ServeWorkspace, OnlyPlainNamesBecomePaths) {
    // "a%2fb" is refused for its percent sign as it stands, and the last name because its UTF-8
    // bytes fall outside ASCII.
    const std::pair<const char *, bool> names[] = {
        {"country-2026", true}, {"run_1.b", true}, {"a", true},
        {"", false}, {".", false}, {"..", false}, {".hidden", false}, {"a/b", false},
        {"../etc", false}, {"a\\b", false}, {"a b", false}, {"a%2fb", false}, {"caf\xc3\xa9", false},
    };
    for (const auto &[name, ok] : names) EXPECT_EQ(Workspace_IsName(name), ok) << name;
    // The two lengths pin the limit from both sides: 64 characters pass, 65 do not.
    EXPECT_TRUE(Workspace_IsName(std::string(64, 'x')));
    EXPECT_FALSE(Workspace_IsName(std::string(65, 'x')));
}

// Both slashes separate parts on every platform, then leading dots go and other characters become
// underscores one for one: in "my data (1).csv" the space and bracket before the 1 give two. An
// empty result means no usable name was left.
TEST(ServeWorkspace, UploadNamesAreCutToTheirLastPartAndCleaned) {
    const std::pair<const char *, const char *> names[] = {
        {"HIV.csv", "HIV.csv"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\windows\\HIV.csv", "HIV.csv"},
        {"...HIV.csv", "HIV.csv"},
        {"my data (1).csv", "my_data__1_.csv"},
        {"/", ""},
        {"..", ""},
        {"", ""},
    };
    for (const auto &[given, stored] : names) EXPECT_EQ(Workspace_SafeFileName(given), stored) << given;
    // The 104 characters are cut to the limit; only the length is checked, not whether ".csv"
    // survives.
    EXPECT_EQ(Workspace_SafeFileName(std::string(100, 'y') + ".csv").size(), kMaxNameLength);
}

class ServeFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart; the removal that
        // follows clears what an earlier process with the same id may have left.
        root_ = fs::temp_directory_path() / ("tarn-serve-test-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "ws" / "run1" / "results");
        fs::create_directories(root_ / "outside");
        // ReadsAreBounded relies on these exact 9 bytes. Each temporary stream closes at the end
        // of its statement, so the text is on disk before a test reads it.
        std::ofstream(root_ / "ws" / "run1" / "tarn.toml") << "[period]\n";
        std::ofstream(root_ / "ws" / "run1" / "results" / "Result_main.csv") << "year\n";
        std::ofstream(root_ / "outside" / "secret.txt") << "secret";
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(ServeFolder, LinksOutOfTheWorkspaceAreNotFollowed) {
    const fs::path ws = root_ / "ws", results = ws / "run1" / "results";
    fs::create_symlink(root_ / "outside" / "secret.txt", results / "link.csv");
    fs::create_directory_symlink(root_ / "outside", ws / "linked-run");
    EXPECT_FALSE(Workspace_FileIn(results, "Result_main.csv").empty());
    // "link.csv" is a plain name and its target exists, so only the check for links can refuse it;
    // likewise "../tarn.toml" names a real file and is refused for leaving the folder.
    EXPECT_TRUE(Workspace_FileIn(results, "link.csv").empty());
    EXPECT_TRUE(Workspace_FileIn(results, "../tarn.toml").empty());
    EXPECT_TRUE(Workspace_FileIn(results, "missing.csv").empty());
    EXPECT_FALSE(Workspace_RunFolder(ws, "run1").empty());
    EXPECT_TRUE(Workspace_RunFolder(ws, "linked-run").empty());
    EXPECT_TRUE(Workspace_RunFolder(ws, "..").empty());
    EXPECT_EQ(Workspace_Runs(ws), std::vector<std::string>{"run1"});
    EXPECT_EQ(Workspace_Files(results), std::vector<std::string>{"Result_main.csv"});
    std::string text;
    EXPECT_FALSE(Workspace_Read(results / "link.csv", text, 1000));

    // A write at a link's name replaces the link; the file it pointed to stays as it was.
    std::string error;
    ASSERT_TRUE(Workspace_Write(results / "link.csv", "new", error)) << error;
    EXPECT_FALSE(fs::is_symlink(results / "link.csv"));
    ASSERT_TRUE(Workspace_Read(root_ / "outside" / "secret.txt", text, 1000));
    EXPECT_EQ(text, "secret");
}

TEST_F(ServeFolder, ReadsAreBounded) {
    const fs::path file = root_ / "ws" / "run1" / "tarn.toml";
    std::string text;
    // The limit is inclusive: 9 bytes fit a limit of 9, and under 8 the read fails rather than
    // returning a shortened text.
    EXPECT_TRUE(Workspace_Read(file, text, 9));
    EXPECT_EQ(text, "[period]\n");
    EXPECT_FALSE(Workspace_Read(file, text, 8));
}

TEST_F(ServeFolder, NewRunsTakeFreePlainNamesOnly) {
    fs::path dir;
    std::string error;
    EXPECT_TRUE(Workspace_NewRun(root_ / "ws", "run2", dir, error)) << error;
    EXPECT_EQ(dir, root_ / "ws" / "run2");
    // "run1" comes from SetUp and "run2" from the call above. "data" is plain and not taken here,
    // yet refused as a run's name.
    for (const char *bad : {"run1", "run2", "data", "../escape", ".hidden", ""}) {
        // Cleared so that the check below sees this call's message, not the previous one's.
        error.clear();
        EXPECT_FALSE(Workspace_NewRun(root_ / "ws", bad, dir, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    EXPECT_FALSE(fs::exists(root_ / "escape"));
}

TEST(ServeOutcome, ReadsTheProgramsOutcomeFile) {
    const std::string json =
        "{\n  \"command\": \"run\",\n  \"exit_code\": 130,\n  \"committed\": 1,\n"
        "  \"failure\": \"cancelled \\\"now\\\" \\u0009 here\",\n"
        "  \"config_errors\": [\"a: one\", \"b: two \\\\ more\"],\n"
        "  \"status\": {\"finished\": 0, \"bootstrap_planned\": 50, \"bootstrap_done\": 7, "
        "\"cancelled\": 1, \"deviance\": 1.5}\n}\n";
    Outcome o;
    ASSERT_TRUE(Outcome_Parse(json, o));
    EXPECT_EQ(o.exit_code, 130);
    EXPECT_EQ(o.failure, "cancelled \"now\" \t here");
    EXPECT_EQ(o.config_errors, (std::vector<std::string>{"a: one", "b: two \\ more"}));
    // Nested under "status" in the text but flat in Outcome. The fractional "deviance" beside them
    // must not make the parse fail.
    EXPECT_EQ(o.bootstrap_planned, 50);
    EXPECT_EQ(o.bootstrap_done, 7);
    EXPECT_EQ(o.cancelled, 1);
    // Well-formed JSON is not enough: an object with only "command" is no outcome.
    EXPECT_FALSE(Outcome_Parse("{\"command\": \"run\"}", o));
    EXPECT_FALSE(Outcome_Parse("", o));
}

}  // namespace
