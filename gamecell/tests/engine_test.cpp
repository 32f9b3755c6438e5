// The engine layer's own operations, really done on Linux while the sandbox is off, and the edges
// of the sandboxed operations that a game script cannot reach. The switched-off tests run first;
// the last suite switches the sandbox on for the rest of the process.

#include "core/config/project_settings.h"
#include "core/core_bind.h"
#include "core/extension/gdextension_manager.h"
#include "core/io/dir_access.h"
#include "core/io/file_access.h"
#include "core/io/file_access_pack.h"
#include "core/io/ip.h"
#include "core/io/packet_peer_udp.h"
#include "core/io/stream_peer_tcp.h"
#include "core/io/tcp_server.h"
#include "core/os/sandbox.h"
#include "drivers/unix/os_unix.h"
#include "modules/enet/enet_connection.h"
#include "modules/upnp/upnp_miniupnp.h"
#include "platform/android/jni_singleton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
// Exercises the engine classes against real files, child processes, sockets and shared libraries,
// all inside one temporary folder. main sets the two strings below and creates the OS and IP
// objects before any test runs. The suites depend on their order: EngineOff leaves behind the
// loaded pack, whole.txt, a cached "localhost", a loaded extension and an environment variable,
// and EngineOn checks what can still be done with them. EngineOn's suite setup turns sandbox_on on
// and nothing here turns it off, so a test that needs free access belongs in EngineOff, above it.
std::string fixture_library;
std::string top; // a temporary folder for the whole run

std::string path(const std::string &p_name) {
	return top + "/" + p_name;
}

void write_file(const std::string &p_path, const std::string &p_data) {
	// The stream is a temporary, so it is flushed and closed at the end of this statement, and the
	// data can be read as soon as the function returns.
	std::ofstream(p_path, std::ios::binary) << p_data;
}

bool exists(const std::string &p_path) {
	// Asks the system directly and not FileAccess, so the answer does not depend on the sandbox.
	return access(p_path.c_str(), F_OK) == 0;
}

void put_u32(std::string &r_out, uint32_t p_value) {
	for (int i = 0; i < 4; i++) {
		// Lowest byte first: 12 becomes 0c 00 00 00.
		r_out.push_back(char(p_value >> (8 * i)));
	}
}

// A pack of the given files, by hand, so that damaged variants can be made too.
std::string make_pack(const std::vector<std::pair<std::string, std::string>> &p_files) {
	std::string index, data;
	uint64_t offset = 12;
	for (const auto &[name, body] : p_files) {
		offset += 4 + name.size() + 16;
	}
	for (const auto &[name, body] : p_files) {
		put_u32(index, uint32_t(name.size()));
		index += name;
		put_u32(index, uint32_t(offset));
		// The upper half of the 64-bit offset; the zero below does the same for the size.
		put_u32(index, 0);
		put_u32(index, uint32_t(body.size()));
		put_u32(index, 0);
		offset += body.size();
		data += body;
	}
	std::string pack = "GCPK";
	put_u32(pack, 1);
	put_u32(pack, uint32_t(p_files.size()));
	return pack + index + data;
}

IPAddress localhost_v4() {
	return IPAddress("127.0.0.1");
}
} // namespace

TEST(EngineOff, FilesAreWrittenWholeAndReadBack) {
	std::string target = path("whole.txt");
	write_file(target, "old");
	{
		// The inner block holds the only pointer named here, and leaving it closes the file. The
		// checks of the new contents therefore have to stand after the block.
		std::shared_ptr<FileAccess> f = FileAccess::open(String(target), FileAccess::WRITE);
		ASSERT_TRUE(f);
		f->store_string("new contents");
		// Until the file is closed the old contents stay in place.
		EXPECT_EQ(FileAccess::get_file_as_bytes(String(target)), "old");
	}
	EXPECT_EQ(FileAccess::get_file_as_bytes(String(target)), "new contents");
	EXPECT_FALSE(exists(target + ".tmp"));
	EXPECT_TRUE(FileAccess::exists(String(target)));
	EXPECT_GT(FileAccess::get_modified_time(String(target)), 0u);
	EXPECT_NE(FileAccess::get_unix_permissions(String(target)), 0u);

	Error err;
	EXPECT_FALSE(FileAccess::open(String(path("missing")), FileAccess::READ, &err));
	EXPECT_EQ(err, ERR_FILE_NOT_FOUND);
	// A folder exists but cannot be opened as a file, so its error differs from that of a missing
	// name.
	EXPECT_FALSE(FileAccess::open(String(top), FileAccess::READ, &err));
	EXPECT_EQ(err, ERR_FILE_CANT_OPEN);
}

TEST(EngineOff, FoldersAndLinks) {
	std::shared_ptr<DirAccess> dir = DirAccess::open(String(top));
	ASSERT_TRUE(dir);
	ASSERT_EQ(dir->make_dir_recursive("a/b/c"), OK);
	EXPECT_EQ(dir->make_dir("a"), ERR_ALREADY_EXISTS);
	// From here on relative names are taken from a/b and no longer from top.
	EXPECT_EQ(dir->change_dir("a/b"), OK);
	EXPECT_EQ(dir->get_current_dir().utf8(), path("a/b"));
	write_file(path("a/b/f.txt"), "x");
	EXPECT_EQ(dir->copy("f.txt", "g.txt"), OK);
	EXPECT_EQ(dir->rename("g.txt", "h.txt"), OK);
	EXPECT_EQ(dir->create_link("f.txt", "l.txt"), OK); // allowed while the sandbox is off
	EXPECT_TRUE(dir->is_link("l.txt"));
	// The link's own text comes back, not the full path it leads to.
	EXPECT_EQ(dir->read_link("l.txt").utf8(), "f.txt");
	ASSERT_EQ(dir->list_dir_begin(), OK);
	std::vector<std::string> names;
	// An empty name marks the end of the listing, and current_is_dir speaks of the name returned
	// last.
	for (String name = dir->get_next(); !name.is_empty(); name = dir->get_next()) {
		names.push_back(name.utf8() + (dir->current_is_dir() ? "/" : ""));
	}
	// The system lists a folder in no particular order, so the names are sorted before they are
	// compared.
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{ "c/", "f.txt", "h.txt", "l.txt" }));
	// Works on c because it is empty: the recursive call made it and nothing was put inside.
	EXPECT_EQ(dir->remove("c"), OK);
	EXPECT_FALSE(dir->dir_exists("c"));
	EXPECT_EQ(dir->change_dir("no-such"), ERR_INVALID_PARAMETER);
}

TEST(EngineOff, PacksLoadWholeOrNotAtAll) {
	write_file(path("good.pck"), make_pack({ { "res://a.txt", "alpha" }, { "res://dir/b.txt", "beta" } }));
	PackedData *packs = PackedData::get_singleton();
	ASSERT_EQ(packs->add_pack(String(path("good.pck")), true, 0), OK);
	EXPECT_EQ(FileAccess::get_file_as_bytes("res://a.txt"), "alpha");
	// The name is simplified before the lookup, so the detour through dir/.. finds the same entry.
	EXPECT_EQ(FileAccess::get_file_as_bytes("res://dir/../dir/b.txt"), "beta");

	std::string damaged = make_pack({ { "res://c.txt", "gamma" } });
	// The whole pack is 48 bytes and 46 are kept, while its index still promises a body from 43 to
	// 48.
	write_file(path("short.pck"), damaged.substr(0, damaged.size() - 2)); // the body runs past the end
	write_file(path("nonres.pck"), make_pack({ { "/etc/passwd", "x" } }));
	write_file(path("junk.pck"), "not a pack at all");
	EXPECT_EQ(packs->add_pack(String(path("short.pck")), true, 0), ERR_FILE_CORRUPT);
	EXPECT_EQ(packs->add_pack(String(path("nonres.pck")), true, 0), ERR_FILE_CORRUPT);
	EXPECT_EQ(packs->add_pack(String(path("junk.pck")), true, 0), ERR_FILE_UNRECOGNIZED);
	EXPECT_EQ(packs->add_pack(String(path("none.pck")), true, 0), ERR_FILE_NOT_FOUND);
	EXPECT_FALSE(packs->find("res://c.txt"));

	// A pack inside a larger file, and replacing files.
	write_file(path("embedded.bin"), "PREFIX" + make_pack({ { "res://a.txt", "replaced" } }));
	// With the replace argument false the call succeeds, yet a name that is already loaded keeps
	// its old contents. The last argument, 6, is the length of "PREFIX", where the pack begins
	// inside the file.
	ASSERT_EQ(packs->add_pack(String(path("embedded.bin")), false, 6), OK);
	EXPECT_EQ(FileAccess::get_file_as_bytes("res://a.txt"), "alpha");
	ASSERT_EQ(packs->add_pack(String(path("embedded.bin")), true, 6), OK);
	EXPECT_EQ(FileAccess::get_file_as_bytes("res://a.txt"), "replaced");
}

TEST(EngineOff, ProgramsAndEnvironment) {
	OS *os = OS::get_singleton();
	String output;
	int code = -1;
	// The first true adds the error stream to the output, which is why "err" is expected after
	// "out". An exit code other than zero is still a successful execute; it is reported through
	// code alone.
	ASSERT_EQ(os->execute("/bin/sh", { "-c", "echo out; echo err >&2; exit 3" }, &output, &code, true, false), OK);
	EXPECT_EQ(code, 3);
	EXPECT_EQ(output.utf8(), "out\nerr\n");
	EXPECT_EQ(os->execute("/no/such/program", {}, &output, &code, false, false), ERR_FILE_NOT_FOUND);

	OS::ProcessID pid = 0;
	ASSERT_EQ(os->create_process("touch", { String(path("spawned")) }, &pid, false), OK);
	// Waits for touch to end, since the file may not exist before that.
	waitpid(pid_t(pid), nullptr, 0);
	EXPECT_TRUE(exists(path("spawned")));

	// Thirty seconds keep the child alive until the kill, so that the wait below sees death by a
	// signal and not a normal exit.
	ASSERT_EQ(os->create_process("sleep", { "30" }, &pid, false), OK);
	EXPECT_EQ(os->kill(pid), OK);
	int status = 0;
	waitpid(pid_t(pid), &status, 0);
	EXPECT_TRUE(WIFSIGNALED(status));

	Dictionary pipes = os->execute_with_pipe("/bin/cat", {}, true);
	ASSERT_TRUE(pipes.count("stdio"));
	// Copies the pointer, so the dictionary remains a second owner until it is cleared below.
	auto stdio = std::get<std::shared_ptr<FileAccess>>(pipes["stdio"]);
	stdio->store_string("echoed");
	stdio.reset(); // closes both ends: cat ends
	pipes.clear();

	// Through the script-facing OS while the sandbox is off, everything passes.
	CoreBind::OS *bind = CoreBind::OS::get_singleton();
	// The value stays set for the whole process; a later test with the sandbox on tries to change
	// it and expects to find "value" again.
	bind->set_environment("GAMECELL_TEST_VAR", "value");
	EXPECT_EQ(bind->get_environment("GAMECELL_TEST_VAR").utf8(), "value");
	EXPECT_TRUE(bind->has_environment("PATH"));
	EXPECT_FALSE(bind->get_executable_path().is_empty());
	PackedStringArray out = { "before" };
	// The script-facing call returns the exit code itself and appends the output to the array, so
	// "before" is kept and the size grows from 1 to 2.
	EXPECT_EQ(bind->execute("/bin/echo", { "hi" }, out), 0);
	EXPECT_EQ(out.size(), 2u);
}

TEST(EngineOff, SocketsResolverAndServers) {
	TCPServer server;
	// Port 0 lets the system pick a free port, which is then asked for with get_local_port, so
	// parallel runs do not collide.
	ASSERT_EQ(server.listen(0, localhost_v4()), OK);
	StreamPeerTCP peer;
	ASSERT_EQ(peer.connect_to_host(localhost_v4(), server.get_local_port()), OK);
	// The connection is completed by polling. The loop is bounded so that a failure ends in the
	// check below and not in a hang.
	for (int i = 0; i < 50 && peer.get_status() == StreamPeerTCP::STATUS_CONNECTING; i++) {
		peer.poll(100);
	}
	EXPECT_EQ(peer.get_status(), StreamPeerTCP::STATUS_CONNECTED);
	ASSERT_TRUE(server.is_connection_available(2000));
	EXPECT_TRUE(server.take_connection());
	// The peer still holds its connection, and that alone decides the answer.
	EXPECT_EQ(peer.connect_to_host(localhost_v4(), 1), ERR_ALREADY_IN_USE);

	IP *ip = IP::get_singleton();
	PackedStringArray addresses = ip->resolve_hostname_addresses("localhost", IP::TYPE_IPV4);
	ASSERT_FALSE(addresses.empty());
	EXPECT_EQ(addresses[0].utf8(), "127.0.0.1");
	int id = ip->resolve_hostname_queue_item("localhost", IP::TYPE_ANY);
	// Has to be an assertion that stops the test, because the loop below must not wait on an
	// invalid id.
	ASSERT_NE(id, IP::RESOLVER_INVALID_ID);
	while (ip->get_resolve_item_status(id) == IP::RESOLVER_STATUS_WAITING) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	EXPECT_EQ(ip->get_resolve_item_status(id), IP::RESOLVER_STATUS_DONE);
	// The item is released only after its status has been read for the last time.
	ip->erase_resolve_item(id);

	EXPECT_EQ(UPNPMiniUPNP().discover(-1), UPNPMiniUPNP::UPNP_RESULT_INVALID_PARAM);
	EXPECT_EQ(UPNPMiniUPNP().discover(), UPNPMiniUPNP::UPNP_RESULT_NO_DEVICES);
	ENetConnection enet;
	EXPECT_EQ(enet.create_host_bound(localhost_v4(), 0), OK);
	PacketPeerUDP udp;
	EXPECT_EQ(udp.bind(0, localhost_v4()), OK);
}

TEST(EngineOff, NativeExtensionsLoad) {
	std::string marker = path("extension-loaded");
	// Must come before the load: the library's constructor reads this variable while it is being
	// loaded.
	setenv("GAMECELL_FIXTURE_MARKER", marker.c_str(), 1);
	GDExtensionManager *manager = GDExtensionManager::get_singleton();
	EXPECT_EQ(manager->load_extension(String(fixture_library)), GDExtensionManager::LOAD_STATUS_OK);
	EXPECT_TRUE(exists(marker));
	EXPECT_EQ(manager->load_extension(String(fixture_library)), GDExtensionManager::LOAD_STATUS_ALREADY_LOADED);
	// Through a .gdextension file beside a copy of the library, named relative to it.
	std::string copy = path("libcopy.so");
	// A copy under another name is needed, since the manager already knows the fixture by its own
	// path and would answer ALREADY_LOADED.
	ASSERT_EQ(system(("cp '" + fixture_library + "' '" + copy + "'").c_str()), 0);
	write_file(path("fix.gdextension"), "library=\"libcopy.so\"\nentry_symbol=\"gamecell_extension_init\"\n");
	EXPECT_EQ(manager->load_extension(String(path("fix.gdextension"))), GDExtensionManager::LOAD_STATUS_OK);
	EXPECT_EQ(manager->load_extension(String(path("none.so"))), GDExtensionManager::LOAD_STATUS_FAILED);
}

TEST(EngineOff, ProjectSettingsFormat) {
	ProjectSettings settings;
	// A section name is put before its keys, so run/disable_stderr under [application] is read
	// back as application/run/disable_stderr. Spaces around the equals sign are dropped, \" inside
	// quotes gives a plain quote, and a comma inside quotes does not split a list.
	ASSERT_EQ(settings.parse("# comment\n[application]\nrun/disable_stderr = true\nconfig/name=\"A \\\"B\\\"\"\n"
							 "[extensions]\nlist=[\"a,b\", \"c\" ]\n"),
			OK);
	EXPECT_TRUE(settings.get_bool("application/run/disable_stderr", false));
	EXPECT_EQ(settings.get_setting("application/config/name").utf8(), "A \"B\"");
	PackedStringArray list = settings.get_list("extensions/list");
	ASSERT_EQ(list.size(), 2u);
	EXPECT_EQ(list[0].utf8(), "a,b");
	EXPECT_EQ(list[1].utf8(), "c");
	int line = 0;
	// Lines are counted from 1, and the reported one is the line that failed, here the second.
	EXPECT_EQ(settings.parse("ok=1\nnot a setting\n", &line), ERR_PARSE_ERROR);
	EXPECT_EQ(line, 2);
}

// From here on the sandbox is on, with the game folder <top>/save.
class EngineOn : public testing::Test {
protected:
	// Runs once, before the first test of the suite. The folder object has to be opened before the
	// switch, because top lies outside the game folder, and the switch comes last so that the
	// policy is complete when it starts to apply.
	static void SetUpTestSuite() {
		mkdir(path("save").c_str(), 0777);
		sandbox_set_root(String(path("save")));
		sandbox_set_pack_path(String(path("good.pck")));
		sandbox_allow_host("allowed.test");
		opened_before = DirAccess::open(String(top));
		sandbox_on.store(true);
	}
	// Released here because a static would otherwise outlive the OS object in main.
	static void TearDownTestSuite() { opened_before.reset(); }

	// A folder object in a folder outside the game folder, made while the sandbox was off.
	static inline std::shared_ptr<DirAccess> opened_before;
};

TEST_F(EngineOn, ARefusedLoadNeverAnswersAlreadyLoaded) {
	GDExtensionManager *manager = GDExtensionManager::get_singleton();
	// The fixture is loaded already, so this shows that the refusal is decided before the list of
	// loaded libraries is consulted. The second call proves the same for the other way in.
	EXPECT_EQ(manager->load_extension(String(fixture_library)), GDExtensionManager::LOAD_STATUS_FAILED);
	EXPECT_EQ(manager->load_extension_via_loader(String(fixture_library), std::make_shared<GDExtensionLibraryLoader>()),
			GDExtensionManager::LOAD_STATUS_FAILED);
	// Even the pack that the sandbox lets a game read may not be loaded as a further resource
	// pack.
	EXPECT_FALSE(ProjectSettings::get_singleton()->load_resource_pack(String(path("good.pck"))));
}

TEST_F(EngineOn, PackedFilesStillReadAndPathsAreConfined) {
	EXPECT_EQ(FileAccess::get_file_as_bytes("res://dir/b.txt"), "beta");
	// The file is still on disk from the first test; outside the game folder it is reported as
	// absent.
	EXPECT_FALSE(FileAccess::exists(String(path("whole.txt"))));
	std::shared_ptr<DirAccess> dir = DirAccess::create(DirAccess::ACCESS_FILESYSTEM);
	EXPECT_EQ(dir->change_dir(String(path("save"))), OK);
	// Gives the same error as a folder that does not exist.
	EXPECT_EQ(dir->change_dir(".."), ERR_INVALID_PARAMETER);
	EXPECT_EQ(dir->create_link("a", "b"), ERR_UNAVAILABLE);
	EXPECT_EQ(OS::get_singleton()->get_processor_name().utf8(), "");
}

TEST_F(EngineOn, FolderObjectsListOnlyInsideTheGameFolder) {
	write_file(path("save/inside.txt"), "x");
	ASSERT_TRUE(opened_before);
	// The object still knows where it stands; the refusal comes when it is asked to list.
	EXPECT_EQ(opened_before->get_current_dir().utf8(), top);
	EXPECT_EQ(opened_before->list_dir_begin(), ERR_CANT_OPEN);

	// A start folder that cannot be learnt is the game folder.
	int cwd = open(".", O_RDONLY | O_DIRECTORY);
	ASSERT_GE(cwd, 0);
	std::string gone = path("save/gone");
	ASSERT_EQ(mkdir(gone.c_str(), 0777), 0);
	ASSERT_EQ(chdir(gone.c_str()), 0);
	ASSERT_EQ(rmdir(gone.c_str()), 0);
	// Created while the working directory no longer exists, so asking the system for its path
	// fails and the fallback is used.
	std::shared_ptr<DirAccess> dir = DirAccess::create(DirAccess::ACCESS_FILESYSTEM);
	ASSERT_EQ(fchdir(cwd), 0);
	close(cwd);
	EXPECT_EQ(dir->get_current_dir().utf8(), path("save"));
	ASSERT_EQ(dir->list_dir_begin(), OK);
	std::vector<std::string> names;
	for (String name = dir->get_next(); !name.is_empty(); name = dir->get_next()) {
		names.push_back(name.utf8());
	}
	// The list is exact, so an earlier test of this suite must not leave files in save; gone was
	// removed above.
	EXPECT_EQ(names, (std::vector<std::string>{ "inside.txt" }));
}

TEST_F(EngineOn, CachedNamesAnswerWithoutACheckButReachNothing) {
	IP *ip = IP::get_singleton();
	// Resolved (and cached) while the sandbox was off; "localhost" is no allowed host.
	PackedStringArray cached = ip->resolve_hostname_addresses("localhost", IP::TYPE_IPV4);
	ASSERT_FALSE(cached.empty());
	StreamPeerTCP peer;
	EXPECT_EQ(peer.connect_to_host(IPAddress(cached[0]), 9), ERR_UNAUTHORIZED);
	// A refused name is never cached: a queued request for it ends in an error.
	EXPECT_TRUE(ip->resolve_hostname_addresses("LOCALHOST").empty());
	int id = ip->resolve_hostname_queue_item("LOCALHOST", IP::TYPE_ANY);
	while (ip->get_resolve_item_status(id) == IP::RESOLVER_STATUS_WAITING) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	EXPECT_EQ(ip->get_resolve_item_status(id), IP::RESOLVER_STATUS_ERROR);
	EXPECT_TRUE(ip->get_resolve_item_addresses(id).empty());
	ip->erase_resolve_item(id);
}

TEST_F(EngineOn, AddressChecksComeFirst) {
	StreamPeerTCP peer;
	// An empty address and the wildcard get the sandbox's error, and the status below shows that
	// no connection was begun.
	EXPECT_EQ(peer.connect_to_host(IPAddress(), 80), ERR_UNAUTHORIZED);
	EXPECT_EQ(peer.connect_to_host(IPAddress("*"), 80), ERR_UNAUTHORIZED);
	EXPECT_EQ(peer.get_status(), StreamPeerTCP::STATUS_NONE);

	PacketPeerUDP udp;
	udp.set_dest_address(IPAddress("192.0.2.1"), 4000);
	EXPECT_EQ(udp.get_dest_port(), 0); // refused: the address stays cleared
	EXPECT_FALSE(udp.get_dest_address().is_valid());
	const uint8_t byte = 1;
	EXPECT_EQ(udp.put_packet(&byte, 1), ERR_UNCONFIGURED);
	// A name has to be resolved first, so its refusal shows up as a failed resolution.
	EXPECT_EQ(udp.set_dest_host("not-allowed.test", 4000), ERR_CANT_RESOLVE);

	// A refused destination clears the address but keeps the port, on a connected socket too.
	sandbox_note_resolved("allowed.test", { localhost_v4() });
	udp.set_dest_address(localhost_v4(), 4000);
	EXPECT_EQ(udp.get_dest_address().to_string().utf8(), "127.0.0.1");
	udp.set_dest_address(IPAddress("192.0.2.1"), 5000);
	EXPECT_FALSE(udp.get_dest_address().is_valid());
	// 4000 is left from the accepted call above, whereas the first refusal left 0 because no port
	// had been set before it.
	EXPECT_EQ(udp.get_dest_port(), 4000);
	PacketPeerUDP connected;
	// Connecting a UDP socket sends nothing, so no one has to listen on this port.
	ASSERT_EQ(connected.connect_to_host(localhost_v4(), 4001), OK);
	// An address literal needs no resolving, so the call answers OK although the destination is
	// refused; only the cleared address and the failing put_packet show it.
	EXPECT_EQ(connected.set_dest_host("192.0.2.1", 4002), OK);
	EXPECT_FALSE(connected.get_dest_address().is_valid());
	EXPECT_EQ(connected.get_dest_port(), 4001);
	EXPECT_EQ(connected.put_packet(&byte, 1), ERR_UNCONFIGURED);
}

TEST_F(EngineOn, ScriptFacingRefusalsLeaveTheirOutputsAlone) {
	CoreBind::OS *bind = CoreBind::OS::get_singleton();
	PackedStringArray out = { "kept" };
	// A refusal returns -1 and appends nothing, while the same call with the sandbox off added an
	// element.
	EXPECT_EQ(bind->execute("/bin/echo", { "hi" }, out), -1);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].utf8(), "kept");
	EXPECT_TRUE(bind->execute_with_pipe_compat("/bin/cat", {}).empty());
	bind->set_environment("GAMECELL_TEST_VAR", "changed");
	// Reads the process environment directly, past the script-facing class, and finds the value
	// set while the sandbox was off.
	EXPECT_STREQ(getenv("GAMECELL_TEST_VAR"), "value");

	JNISingleton singleton("AndroidRuntime");
	CallError error;
	Variant result = singleton.callp("getVersion", nullptr, 0, error);
	EXPECT_TRUE(std::holds_alternative<std::monostate>(result));
	EXPECT_EQ(error.error, CallError::CALL_ERROR_INVALID_METHOD);
}

int main(int argc, char **argv) {
	// Goes first because it takes GoogleTest's own flags out of argv, which leaves the library as
	// argv[1].
	testing::InitGoogleTest(&argc, argv);
	if (argc < 2) {
		fprintf(stderr, "usage: gamecell_engine_tests FIXTURE_LIBRARY\n");
		return 2;
	}
	// An absolute path keeps its meaning when the working directory changes. If it cannot be
	// resolved the argument is used as given, and free accepts the null pointer.
	char *absolute = realpath(argv[1], nullptr);
	fixture_library = absolute ? absolute : argv[1];
	free(absolute);
	// An array and not a pointer to a literal, since mkdtemp writes the chosen name over the X
	// characters.
	char templ[] = "/tmp/gamecell-engine-XXXXXX";
	top = mkdtemp(templ);
	// A write to a closed pipe or socket then returns an error and does not end the whole run.
	signal(SIGPIPE, SIG_IGN);

	sandbox_init_globals();
	OS_Unix os;
	int result;
	{
		// The inner block ends the resolver before the OS object, and the extensions are unloaded
		// while both still exist.
		IP ip;
		result = RUN_ALL_TESTS();
		GDExtensionManager::get_singleton()->unload_extensions();
	}
	// Uses the shell and not the engine, whose file operations are confined by now. A failed
	// cleanup is printed but does not change the result.
	std::string cleanup = "rm -rf '" + top + "'";
	if (system(cleanup.c_str()) != 0) {
		fprintf(stderr, "could not remove %s\n", top.c_str());
	}
	return result;
}
