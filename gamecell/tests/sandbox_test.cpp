// The sandbox policy: path, host and address checks, and refusals printed once per kind, also
// when many threads are refused at once. The tests of one process share the policy's state, which
// only ever grows: the switched-off test runs first, and each test uses kind texts of its own.

#include "core/os/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <thread>

namespace {
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Checks the policy functions by the text they return, without touching the folders they name:
// /g/save and /g/game.pck need not exist. Tests that need the policy in force call switch_on,
// which may be repeated, and those about refusals capture stderr and compare it with line_for.
// State carries over between tests: the switched-off test records an address and tries a kind that
// the first switched-on test takes up again. A kind prints once per process, so a new test needs a
// text no other test has used.
const char *const REFUSED = "/dev/null/wendro-sandbox-refused";

void configure() {
	// The inputs are untidy on purpose: the trailing slash, the blanks and the capitals have to
	// disappear, and the two blank hosts must not make an empty name allowed.
	sandbox_set_root("/g/other"); // replaced by the later value
	sandbox_set_root("/g/save/");
	sandbox_allow_host(" Games.Wendro.TEST ");
	sandbox_allow_host("k.wendro.test");
	sandbox_allow_host("");
	sandbox_allow_host(" \t");
}

void switch_on() {
	configure();
	// The doubled slash is tidied as well, so the pack is later matched as /g/game.pck. The switch
	// is thrown only after the values are in place.
	sandbox_set_pack_path("/g//game.pck");
	sandbox_on.store(true);
}

std::string line_for(const std::string &p_kind) {
	// Has to equal the printed line to the letter, newline included, because whole captures are
	// compared with it.
	return "Wendro sandbox: a game may not use " + p_kind + " - refused.\n";
}

size_t count(const std::string &p_text, const std::string &p_what) {
	size_t n = 0;
	// Moves on by one character after each hit, so overlapping matches count too: "aa" is found
	// twice in "aaa".
	for (size_t pos = p_text.find(p_what); pos != std::string::npos; pos = p_text.find(p_what, pos + 1)) {
		n++;
	}
	return n;
}

std::vector<IPAddress> addresses(std::initializer_list<const char *> p_texts) {
	std::vector<IPAddress> list;
	for (const char *text : p_texts) {
		list.emplace_back(String(text));
	}
	return list;
}
} // namespace

TEST(SandboxOff, EverythingPassesAndNothingIsRecorded) {
	configure();
	// Stops the test if an earlier one has already switched the sandbox on, since the checks below
	// would then mean nothing.
	ASSERT_FALSE(sandbox_on.load());
	EXPECT_EQ(sandbox_check_path("/etc/passwd", "").utf8(), "/etc/passwd");
	EXPECT_EQ(sandbox_check_path("../x", "/tmp").utf8(), "../x");
	EXPECT_EQ(sandbox_check_path("/g/save", "", SandboxPathUse::ENTRY).utf8(), "/g/save");
	EXPECT_EQ(sandbox_check_made_path("/g/save.tmp", SandboxPathUse::ENTRY).utf8(), "/g/save.tmp");
	String resolve_as;
	EXPECT_TRUE(sandbox_check_host("Evil.Test ", &resolve_as));
	// While off, the host comes back untouched, with its capitals and its trailing blank.
	EXPECT_EQ(resolve_as.utf8(), "Evil.Test ");
	EXPECT_TRUE(sandbox_check_ip(IPAddress("10.0.0.1")));

	CaptureStderr();
	// Must not use up the kind's single line: the next test expects the first real refusal of this
	// kind to be printed.
	EXPECT_FALSE(sandbox_refuse_if_on("kind noted while off"));
	EXPECT_EQ(GetCapturedStderr(), "");

	// Resolutions of an allowed name are remembered before the switch-on as well.
	sandbox_note_resolved("games.wendro.test", addresses({ "10.1.1.1" }));
	// The later of the two roots has won, without its trailing slash.
	EXPECT_EQ(sandbox_get_root().utf8(), "/g/save");
}

TEST(SandboxOn, FirstRefusalAfterTheSwitchOnPrints) {
	switch_on();
	CaptureStderr();
	EXPECT_TRUE(sandbox_refuse_if_on("kind noted while off"));
	EXPECT_EQ(GetCapturedStderr(), line_for("kind noted while off"));
	// The address was recorded by the test before this one, while the sandbox was still off.
	EXPECT_TRUE(sandbox_check_ip(IPAddress("10.1.1.1")));
}

TEST(SandboxOn, NormalisesPaths) {
	const std::pair<const char *, const char *> cases[] = {
		{ "", "" },
		{ "/", "/" },
		{ "/g/save/", "/g/save" },
		{ "a\\b\\", "a/b" },
		{ "//x//y/", "//x/y" },
		{ "a/./b//c/", "a/b/c" },
		{ "a/../../b", "../b" },
		{ "../x", "../x" },
		{ "/../x", "/x" },
		{ "res://a/../b", "res://b" },
		{ "res://../x", "res://../x" },
		{ "user://../x", "user://x" },
		{ "C:\\data\\", "C:/data" },
		{ "C:/../data", "C:/data" },
	};
	for (const auto &[path, normalised] : cases) {
		EXPECT_EQ(sandbox_normalize_path(path).utf8(), normalised) << path;
	}
}

TEST(SandboxOn, ConfinesPathsToTheGameFolderAndThePack) {
	switch_on();
	struct Case {
		const char *path;
		const char *base;
		const char *result;
	};
	// An empty base stands for the game folder. The path is joined and normalised before it is
	// judged, so /g/save/../x counts as /g/x and is refused. The comparison respects case and ends
	// at a folder boundary, which keeps /g/saveX out, and the pack matches only as a whole path.
	// The refused path lies below /dev/null, which is no folder, so opening it fails.
	const Case cases[] = {
		{ "", "", "/g/save" },
		{ "notes.txt", "", "/g/save/notes.txt" },
		{ "/g/save/a/../b.txt", "", "/g/save/b.txt" },
		{ "/g/save/", "", "/g/save" },
		{ "/../g/save/f", "", "/g/save/f" },
		{ "/g//game.pck", "", "/g/game.pck" },
		{ "/g/./game.pck", "", "/g/game.pck" },
		{ "f", "/g/save/sub", "/g/save/sub/f" },
		{ "\\g\\save\\w.txt", "", "/g/save/w.txt" },
		{ "/g/saveX/f", "", REFUSED },
		{ "/G/save/f", "", REFUSED },
		{ "/g/save/../x", "", REFUSED },
		{ "../x", "", REFUSED },
		{ "../module.json", "", REFUSED },
		{ "../../etc/passwd", "", REFUSED },
		{ "/../etc/x", "", REFUSED },
		{ "/g/other.pck", "", REFUSED },
		{ "/g/game.pck/x", "", REFUSED },
		{ "C:\\data", "", REFUSED },
		{ "user://x", "", REFUSED },
		{ "/proc/self/environ", "", REFUSED },
		{ "f", "/tmp", REFUSED },
		{ "..", "/g/save", REFUSED },
	};
	for (const Case &c : cases) {
		EXPECT_EQ(sandbox_check_path(c.path, c.base).utf8(), c.result) << c.path << " with base " << c.base;
	}
}

TEST(SandboxOn, TheGameFolderItselfServesOnlyToFindIt) {
	switch_on();
	struct Case {
		const char *path;
		const char *base;
		const char *found; // entering, listing, existence tests
		const char *entry; // every other use
	};
	// The rows down to "sub/.." all reach /g/save in different spellings, so the test for the
	// folder itself has to come after normalising. For a path inside the folder, and for the pack,
	// both uses give the same answer.
	const Case cases[] = {
		{ "", "", "/g/save", REFUSED },
		{ ".", "", "/g/save", REFUSED },
		{ "/g/save/", "", "/g/save", REFUSED },
		{ "/g/save/sub/..", "", "/g/save", REFUSED },
		{ "\\g\\save\\.", "", "/g/save", REFUSED },
		{ "..", "/g/save/sub", "/g/save", REFUSED },
		{ "", "/g/save", "/g/save", REFUSED },
		{ "sub/..", "/g/save", "/g/save", REFUSED },
		{ "notes.txt", "", "/g/save/notes.txt", "/g/save/notes.txt" },
		{ ".", "/g/save/sub", "/g/save/sub", "/g/save/sub" },
		{ "/g/game.pck", "", "/g/game.pck", "/g/game.pck" },
		{ "/g/save.tmp", "", REFUSED, REFUSED },
		{ "/", "", REFUSED, REFUSED },
	};
	for (const Case &c : cases) {
		EXPECT_EQ(sandbox_check_path(c.path, c.base, SandboxPathUse::FIND).utf8(), c.found) << c.path << " with base " << c.base;
		EXPECT_EQ(sandbox_check_path(c.path, c.base, SandboxPathUse::ENTRY).utf8(), c.entry) << c.path << " with base " << c.base;
	}
}

TEST(SandboxOn, MadePathsAreJudgedAsTheyStand) {
	switch_on();
	// These paths stand for ones formed from a checked path by adding a suffix. Such a suffix can
	// lead outside, as /g/save plus .tmp does, so the result is checked again. Joining is left
	// out: sandbox_check_path would turn a bare name into a file in the game folder, whereas here
	// it is refused.
	const std::pair<const char *, const char *> cases[] = {
		{ "/g/save/notes.txt.tmp", "/g/save/notes.txt.tmp" },
		{ "/g/save/sub/.tmp", "/g/save/sub/.tmp" },
		{ "/g/game.pck.tmp", REFUSED }, // beside the pack
		{ "/g/save.tmp", REFUSED }, // beside the game folder
		{ "/g/save", REFUSED },
		{ "/dev/null/wendro-sandbox-refused.tmp", REFUSED },
		{ "notes.txt.tmp", REFUSED }, // never joined to the game folder
		{ "", REFUSED },
	};
	for (const auto &[path, result] : cases) {
		EXPECT_EQ(sandbox_check_made_path(path, SandboxPathUse::ENTRY).utf8(), result) << path;
	}
	EXPECT_EQ(sandbox_check_made_path("/g/save", SandboxPathUse::FIND).utf8(), "/g/save");
}

TEST(SandboxOn, PrintsEachKindOnce) {
	switch_on();
	CaptureStderr();
	EXPECT_TRUE(sandbox_refuse("kind a"));
	EXPECT_TRUE(sandbox_refuse("kind a"));
	EXPECT_TRUE(sandbox_refuse_if_on("kind b"));
	EXPECT_TRUE(sandbox_refuse_if_on("kind a"));
	// Four refusals give two lines in the order of first use. The return value stays true each
	// time, so a caller never learns from it whether a line was printed.
	EXPECT_EQ(GetCapturedStderr(), line_for("kind a") + line_for("kind b"));
}

TEST(SandboxOn, AllowsOnlyTheExactHostNames) {
	switch_on();
	// An address literal passes this check as a host; whether it may be reached is decided
	// separately by sandbox_check_ip. Names must match whole, so a subdomain, a parent, a longer
	// name and a trailing dot all fail.
	const std::pair<const char *, bool> cases[] = {
		{ "games.wendro.test", true },
		{ "  GAMES.Wendro.test\t", true },
		{ "games.wendro.test.", false },
		{ "x.games.wendro.test", false },
		{ "wendro.test", false },
		{ "games.wendro.test.evil.test", false },
		{ "gämes.wendro.test", false },
		{ "", false },
		{ "127.0.0.1", true },
		{ " ::1 ", true },
		{ "2001:db8::7", true },
		{ "127.0.0.1.evil.test", false },
		{ "\u212A.wendro.test", true }, // KELVIN SIGN lower-cases to the allowed "k"
	};
	for (const auto &[host, allowed] : cases) {
		// The marker makes a result of true without a written text fail the check below.
		String resolve_as = "unset";
		bool result = sandbox_check_host(host, &resolve_as);
		// What is resolved is exactly the checked text: an allowed name or an address literal.
		if (result) {
			std::string text = resolve_as.utf8();
			EXPECT_TRUE(text == "games.wendro.test" || text == "k.wendro.test" || resolve_as.is_valid_ip_address()) << host << " -> " << text;
		}
		// For the Kelvin sign either answer is accepted; if it is allowed, the check above still
		// demands that the text to be resolved is one of the plain names.
		if (std::string(host) != "\u212A.wendro.test") {
			EXPECT_EQ(result, allowed) << host;
		}
	}
	String resolve_as;
	ASSERT_TRUE(sandbox_check_host(" GAMES.wendro.TEST", &resolve_as));
	EXPECT_EQ(resolve_as.utf8(), "games.wendro.test");
}

TEST(SandboxOn, ReachesOnlyAddressesAnAllowedNameResolvedTo) {
	switch_on();
	// Refused although nothing is wrong with its form: no allowed name has resolved to it yet. No
	// earlier test may record this address.
	EXPECT_FALSE(sandbox_check_ip(IPAddress("127.0.0.9")));
	sandbox_note_resolved(" GAMES.wendro.test", addresses({ "127.0.0.9", "2001:db8::9" }));
	// Neither this name nor the subdomain below it is allowed, so their addresses are ignored.
	sandbox_note_resolved("evil.test", addresses({ "10.9.9.9" }));
	sandbox_note_resolved("x.games.wendro.test", addresses({ "10.9.9.8" }));
	EXPECT_TRUE(sandbox_check_ip(IPAddress("127.0.0.9")));
	EXPECT_TRUE(sandbox_check_ip(IPAddress("::ffff:127.0.0.9"))); // the same address, IPv4-mapped
	EXPECT_TRUE(sandbox_check_ip(IPAddress("2001:DB8:0::9")));
	EXPECT_FALSE(sandbox_check_ip(IPAddress("10.9.9.9")));
	EXPECT_FALSE(sandbox_check_ip(IPAddress("10.9.9.8")));
	EXPECT_FALSE(sandbox_check_ip(IPAddress("*")));
	EXPECT_FALSE(sandbox_check_ip(IPAddress()));
	// A later resolution elsewhere does not forget the earlier addresses.
	sandbox_note_resolved("games.wendro.test", addresses({ "127.0.0.10" }));
	EXPECT_TRUE(sandbox_check_ip(IPAddress("127.0.0.9")));
	EXPECT_TRUE(sandbox_check_ip(IPAddress("127.0.0.10")));
}

TEST(SandboxOn, WritesAddressesInOneTextForm) {
	// Equal addresses have to give equal text: hex digits become lower case, leading zeros go,
	// "::" is written out, and an IPv4-mapped address turns into plain IPv4. Text that is no
	// address gives the empty form.
	const std::pair<IPAddress, const char *> cases[] = {
		{ IPAddress("*"), "*" },
		{ IPAddress(), "" },
		{ IPAddress("not an address"), "" },
		{ IPAddress("192.0.2.1"), "192.0.2.1" },
		{ IPAddress("::ffff:192.0.2.1"), "192.0.2.1" },
		{ IPAddress("::1"), "0:0:0:0:0:0:0:1" },
		{ IPAddress("2001:DB8:0:0:0:0:00ab:1"), "2001:db8:0:0:0:0:ab:1" },
	};
	for (const auto &[address, text] : cases) {
		EXPECT_EQ(address.to_string().utf8(), text);
	}
}

TEST(SandboxOn, ManyThreadsPrintEachKindOnce) {
	switch_on();
	const int threads = 32;
	const char *const kinds[] = { "race kind 1", "race kind 2", "race kind 3" };
	// Each thread writes only its own element, so no lock is needed.
	std::vector<int> reached(threads, 0);
	CaptureStderr();
	{
		std::vector<std::thread> pool;
		for (int t = 0; t < threads; t++) {
			pool.emplace_back([&, t] {
				for (int i = 0; i < 50; i++) {
					// The offset t makes threads start on different kinds: thread 0 begins with
					// the first and thread 1 with the second, while all of them meet every kind.
					sandbox_refuse_if_on(kinds[(t + i) % 3]);
					// Thread and round together make 32 * 50 = 1600 different addresses, so a
					// thread can pass the check below only through its own record.
					std::string ip = "10.20." + std::to_string(t) + "." + std::to_string(i);
					sandbox_note_resolved("games.wendro.test", addresses({ ip.c_str() }));
					reached[t] += sandbox_check_ip(IPAddress(String(ip))) ? 1 : 0;
					sandbox_check_path("/g/save/f" + std::to_string(i), "");
					sandbox_check_host("race.evil.test");
				}
			});
		}
		for (std::thread &thread : pool) {
			// All threads must have ended before the capture is read, or late lines would be
			// missed.
			thread.join();
		}
	}
	std::string printed = GetCapturedStderr();
	for (const char *kind : kinds) {
		EXPECT_EQ(count(printed, line_for(kind)), 1u) << kind;
	}
	// At most one and not exactly one, because an earlier test in this process may already have
	// used up this kind's line.
	EXPECT_LE(count(printed, line_for("the network except the Wendro site")), 1u);
	// Every thread found each of its 50 addresses directly after recording it, so no record was
	// lost among the others.
	EXPECT_EQ(std::count(reached.begin(), reached.end(), 50), threads);
}

int main(int argc, char **argv) {
	sandbox_init_globals();
	testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
