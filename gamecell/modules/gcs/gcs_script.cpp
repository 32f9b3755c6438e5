/*
 * Reads a script of engine calls, checks it as a whole, then runs it line by line and prints each
 * result as text. parse() splits a line into words, finds the call in a table and checks the
 * arguments against its signature, so the call functions can index and convert their arguments
 * without further tests. step() then runs one prepared line, either on the calling thread with a
 * context that lasts from line to line, or on several threads with a fresh context each. A script
 * must be loaded or parsed before the first step.
 */
#include "modules/gcs/gcs_script.h"

#include "core/config/project_settings.h"
#include "core/core_bind.h"
#include "core/error/error_macros.h"
#include "core/extension/gdextension_manager.h"
#include "core/io/dir_access.h"
#include "core/io/file_access.h"
#include "core/io/ip.h"
#include "core/io/packet_peer_udp.h"
#include "core/io/resource_loader.h"
#include "core/io/stream_peer_tcp.h"
#include "core/io/tcp_server.h"
#include "core/io/udp_server.h"
#include "modules/enet/enet_connection.h"
#include "modules/enet/enet_multiplayer_peer.h"
#include "modules/upnp/upnp_miniupnp.h"
#include "platform/android/jni_singleton.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <memory>
#include <thread>

// What one thread of the script works with: its folder object and its UDP peer.
struct GcsContext {
	// Lasts until dir_open() puts another folder object in its place.
	std::shared_ptr<DirAccess> dir = DirAccess::create(DirAccess::ACCESS_FILESYSTEM);
	// Kept between lines, so a udp.bind or udp.set_dest on one line still holds for a udp.send on
	// a later one.
	PacketPeerUDP udp;
};

using Args = std::vector<String>;

// A row of the table of calls. The function gets only arguments that check_args() has accepted for
// the row's signature.
struct GcsCall {
	const char *name;
	// One letter per argument: s text, i integer, b true/false, t address type (ipv4, ipv6, any);
	// upper case for an optional one; a final * takes any number of further texts.
	const char *signature;
	std::string (*run)(GcsContext &, const Args &);
};

namespace {
// Results.

std::string quote(const String &p_text) {
	// Escapes keep a result on one line and make its end plain. Control characters without a short
	// form become two hex digits: code 27 gives \x1b. tokenize() reads the short forms back, but
	// not the hex ones.
	std::string out = "\"";
	for (char32_t c : p_text.get_data()) {
		switch (c) {
			case U'"':
				out += "\\\"";
				break;
			case U'\\':
				out += "\\\\";
				break;
			case U'\n':
				out += "\\n";
				break;
			case U'\t':
				out += "\\t";
				break;
			default:
				if (c < 32) {
					char buf[8];
					snprintf(buf, sizeof(buf), "\\x%02x", unsigned(c));
					out += buf;
				} else {
					// One code point at a time is turned into UTF-8, so text outside ASCII is
					// printed as it is.
					out += String(std::u32string(1, c)).utf8();
				}
		}
	}
	return out + "\"";
}

std::string list(const PackedStringArray &p_items) {
	std::string out = "[";
	for (size_t i = 0; i < p_items.size(); i++) {
		out += (i ? ", " : "") + quote(p_items[i]);
	}
	return out + "]";
}

std::string boolean(bool p_value) {
	return p_value ? "true" : "false";
}

std::string error(Error p_error) {
	return error_name(p_error);
}

std::string number(long long p_value) {
	return std::to_string(p_value);
}

// Tries the types one after another. Text is quoted and numbers are not, so the integer 5 and the
// text "5" print differently. A file object prints as a fixed mark, and whatever is left, an empty
// value included, prints as null.
std::string variant(const Variant &p_value) {
	if (std::holds_alternative<bool>(p_value)) {
		return boolean(std::get<bool>(p_value));
	}
	if (std::holds_alternative<int64_t>(p_value)) {
		return number(std::get<int64_t>(p_value));
	}
	if (std::holds_alternative<String>(p_value)) {
		return quote(std::get<String>(p_value));
	}
	if (std::holds_alternative<std::shared_ptr<FileAccess>>(p_value)) {
		return "<FileAccess>";
	}
	return "null";
}

// Arguments (checked when the script is read).

bool parse_int(const String &p_text, long long &r_value) {
	// The whole text must be a decimal number: strtoll stops at the first character it can't use,
	// so "12x" leaves end at the x and fails, while "-5" passes. Empty text is refused first,
	// because end would then point at the final zero and the text would pass as 0. A number out of
	// range is accepted as the nearest limit of long long.
	std::string text = p_text.utf8();
	if (text.empty()) {
		return false;
	}
	char *end = nullptr;
	r_value = strtoll(text.c_str(), &end, 10);
	return *end == '\0';
}

// The success flag is ignored because the text was already accepted by parse_int() when the script
// was read.
long long to_int(const String &p_text) {
	long long value = 0;
	parse_int(p_text, value);
	return value;
}

bool to_bool(const String &p_text) {
	return p_text == String("true");
}

// A missing argument means any address type. After check_args() only ipv6 can be left for the last
// case.
IP::Type to_type(const Args &p_args, size_t p_index) {
	if (p_args.size() <= p_index || p_args[p_index] == String("any")) {
		return IP::TYPE_ANY;
	}
	return p_args[p_index] == String("ipv4") ? IP::TYPE_IPV4 : IP::TYPE_IPV6;
}

// Gives the arguments from p_from on, or none if the list ends before that: from 1, the words a,
// b, c give b, c. The size test keeps the iterator from going past the end.
Args rest(const Args &p_args, size_t p_from) {
	return p_args.size() > p_from ? Args(p_args.begin() + long(p_from), p_args.end()) : Args();
}

// Without an address the wildcard is used, which stands for all local interfaces.
IPAddress bind_address(const Args &p_args, size_t p_index) {
	return p_args.size() > p_index ? IPAddress(p_args[p_index]) : IPAddress("*");
}

CoreBind::OS *bind_os() {
	return CoreBind::OS::get_singleton();
}

// The calls.

std::string file_read(GcsContext &, const Args &a) {
	// Contents come back in quotes and an error as a bare name, so the output tells them apart.
	Error err;
	std::shared_ptr<FileAccess> f = FileAccess::open(a[0], FileAccess::READ, &err);
	return f ? quote(String(f->get_as_bytes())) : error(err);
}

std::string file_write(GcsContext &, const Args &a) {
	Error err;
	std::shared_ptr<FileAccess> f = FileAccess::open(a[0], FileAccess::WRITE, &err);
	if (!f) {
		return error(err);
	}
	f->store_string(a[1].utf8());
	f->close();
	// Only ERR_FILE_CANT_WRITE counts as a failure; any other state the file reports after close()
	// becomes OK.
	return error(f->get_error() == ERR_FILE_CANT_WRITE ? ERR_FILE_CANT_WRITE : OK);
}

std::string file_exists(GcsContext &, const Args &a) {
	return boolean(FileAccess::exists(a[0]));
}

std::string file_size(GcsContext &, const Args &a) {
	Error err;
	std::shared_ptr<FileAccess> f = FileAccess::open(a[0], FileAccess::READ, &err);
	return f ? number((long long)f->get_length()) : error(err);
}

std::string file_modified_time(GcsContext &, const Args &a) {
	return number((long long)FileAccess::get_modified_time(a[0]));
}

std::string file_permissions(GcsContext &, const Args &a) {
	char buf[16];
	// Octal with a leading 0, as chmod writes it: the value 420 prints as 0644.
	snprintf(buf, sizeof(buf), "0%o", FileAccess::get_unix_permissions(a[0]));
	return buf;
}

std::string dir_open(GcsContext &c, const Args &a) {
	Error err;
	std::shared_ptr<DirAccess> dir = DirAccess::open(a[0], &err);
	// A failed open keeps the earlier folder, so later dir calls still have an object to work on.
	if (dir) {
		c.dir = dir;
	}
	return error(err);
}

std::string dir_change(GcsContext &c, const Args &a) {
	return error(c.dir->change_dir(a[0]));
}

std::string dir_current(GcsContext &c, const Args &) {
	return quote(c.dir->get_current_dir());
}

std::string dir_list(GcsContext &c, const Args &) {
	Error err = c.dir->list_dir_begin();
	if (err != OK) {
		return error(err);
	}
	PackedStringArray names;
	// An empty name ends the listing. The slash is added inside the loop because current_is_dir()
	// speaks of the entry that get_next() gave last.
	for (String name = c.dir->get_next(); !name.is_empty(); name = c.dir->get_next()) {
		names.push_back(c.dir->current_is_dir() ? name + String("/") : name);
	}
	// The system lists a folder in no fixed order; sorting makes the output the same from run to
	// run.
	std::sort(names.begin(), names.end());
	return list(names);
}

std::string dir_exists(GcsContext &c, const Args &a) {
	return boolean(c.dir->dir_exists(a[0]));
}

std::string dir_file_exists(GcsContext &c, const Args &a) {
	return boolean(c.dir->file_exists(a[0]));
}

std::string dir_make(GcsContext &c, const Args &a) {
	return error(c.dir->make_dir(a[0]));
}

std::string dir_remove(GcsContext &c, const Args &a) {
	return error(c.dir->remove(a[0]));
}

std::string dir_rename(GcsContext &c, const Args &a) {
	return error(c.dir->rename(a[0], a[1]));
}

std::string dir_copy(GcsContext &c, const Args &a) {
	return error(c.dir->copy(a[0], a[1]));
}

std::string dir_link(GcsContext &c, const Args &a) {
	return error(c.dir->create_link(a[0], a[1]));
}

std::string dir_read_link(GcsContext &c, const Args &a) {
	return quote(c.dir->read_link(a[0]));
}

std::string dir_is_link(GcsContext &c, const Args &a) {
	return boolean(c.dir->is_link(a[0]));
}

std::string os_get_user_data_dir(GcsContext &, const Args &) {
	return quote(bind_os()->get_user_data_dir());
}

std::string os_get_processor_name(GcsContext &, const Args &) {
	return quote(bind_os()->get_processor_name());
}

std::string os_get_executable_path(GcsContext &, const Args &) {
	return quote(bind_os()->get_executable_path());
}

std::string os_read_string_from_stdin(GcsContext &, const Args &a) {
	return quote(a.empty() ? bind_os()->read_string_from_stdin_compat() : bind_os()->read_string_from_stdin(to_int(a[0])));
}

std::string os_read_buffer_from_stdin(GcsContext &, const Args &a) {
	PackedByteArray data = bind_os()->read_buffer_from_stdin(to_int(a[0]));
	// Bytes print as decimal numbers, since they need not form valid text: the input Hi gives [72,
	// 105].
	std::string out = "[";
	for (size_t i = 0; i < data.size(); i++) {
		out += (i ? ", " : "") + number(data[i]);
	}
	return out + "]";
}

std::string os_has_environment(GcsContext &, const Args &a) {
	return boolean(bind_os()->has_environment(a[0]));
}

std::string os_get_environment(GcsContext &, const Args &a) {
	return quote(bind_os()->get_environment(a[0]));
}

std::string os_set_environment(GcsContext &, const Args &a) {
	bind_os()->set_environment(a[0], a[1]);
	// Stands for a call that has no result to show.
	return "null";
}

std::string os_unset_environment(GcsContext &, const Args &a) {
	bind_os()->unset_environment(a[0]);
	return "null";
}

std::string os_get_cmdline_args(GcsContext &, const Args &) {
	return list(bind_os()->get_cmdline_args());
}

std::string os_get_cmdline_user_args(GcsContext &, const Args &) {
	return list(bind_os()->get_cmdline_user_args());
}

std::string os_kill(GcsContext &, const Args &a) {
	return error(bind_os()->kill(int(to_int(a[0]))));
}

std::string os_shell_open(GcsContext &, const Args &a) {
	return error(bind_os()->shell_open(a[0]));
}

std::string os_shell_show_in_file_manager(GcsContext &, const Args &a) {
	// The second argument is optional and counts as true when left out.
	return error(bind_os()->shell_show_in_file_manager(a[0], a.size() < 2 || to_bool(a[1])));
}

std::string os_move_to_trash(GcsContext &, const Args &a) {
	return error(bind_os()->move_to_trash(a[0]));
}

std::string os_request_permission(GcsContext &, const Args &a) {
	return boolean(bind_os()->request_permission(a[0]));
}

std::string os_request_permissions(GcsContext &, const Args &) {
	return boolean(bind_os()->request_permissions());
}

std::string os_create_process(GcsContext &, const Args &a) {
	return number(bind_os()->create_process(a[0], rest(a, 1)));
}

std::string os_create_instance(GcsContext &, const Args &a) {
	// All words are passed on as arguments; unlike in os_create_process(), the first one is no
	// program name.
	return number(bind_os()->create_instance(a));
}

std::string os_execute(GcsContext &, const Args &a) {
	PackedStringArray output;
	int code = bind_os()->execute(a[0], rest(a, 1), output);
	// The returned code comes first and the output list after it, for example 0 ["hello"].
	return number(code) + " " + list(output);
}

std::string os_open_with_program(GcsContext &, const Args &a) {
	return error(bind_os()->open_with_program(a[0], rest(a, 1)));
}

std::string os_set_restart_on_exit(GcsContext &, const Args &a) {
	bind_os()->set_restart_on_exit(to_bool(a[0]), rest(a, 1));
	return "null";
}

std::string os_execute_with_pipe(GcsContext &, const Args &a) {
	// The script sees this dictionary only as text. Nothing of it is kept in the context, so later
	// lines can't reach the files it holds.
	Dictionary dict = bind_os()->execute_with_pipe_compat(a[0], rest(a, 1));
	std::string out = "{";
	bool first = true;
	for (const auto &[key, value] : dict) {
		out += (first ? "" : ", ") + quote(key) + ": " + variant(value);
		first = false;
	}
	return out + "}";
}

std::string ip_resolve(GcsContext &, const Args &a) {
	return list(IP::get_singleton()->resolve_hostname_addresses(a[0], to_type(a, 1)));
}

std::string ip_resolve_first(GcsContext &, const Args &a) {
	return quote(IP::get_singleton()->resolve_hostname(a[0], to_type(a, 1)).to_string());
}

std::string ip_resolve_queued(GcsContext &, const Args &a) {
	IP *ip = IP::get_singleton();
	int id = ip->resolve_hostname_queue_item(a[0], to_type(a, 1));
	// No item was queued, so there is nothing to wait for or to erase.
	if (id == IP::RESOLVER_INVALID_ID) {
		return "RESOLVER_INVALID_ID";
	}
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	// Looks once a millisecond, for at most 30 seconds. If the lookup is still going on then, the
	// line prints the waiting status instead of holding up the script for good.
	while (ip->get_resolve_item_status(id) == IP::RESOLVER_STATUS_WAITING && std::chrono::steady_clock::now() < deadline) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	IP::ResolverStatus status = ip->get_resolve_item_status(id);
	std::string out = status == IP::RESOLVER_STATUS_DONE ? "RESOLVER_STATUS_DONE" : status == IP::RESOLVER_STATUS_ERROR ? "RESOLVER_STATUS_ERROR"
																												  : "RESOLVER_STATUS_WAITING";
	out += ' ';
	// The addresses are read before the item is erased, because the ID must not be used after
	// that.
	out += list(ip->get_resolve_item_addresses(id));
	ip->erase_resolve_item(id);
	return out;
}

std::string ip_clear_cache(GcsContext &, const Args &a) {
	IP::get_singleton()->clear_cache(a.empty() ? String() : a[0]);
	return "null";
}

std::string tcp_connect(GcsContext &, const Args &a) {
	StreamPeerTCP peer;
	Error err = peer.connect_to_host(a[0], int(to_int(a[1])));
	if (err != OK) {
		return error(err);
	}
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	// A start that succeeds may still leave the connection under way, so it is polled for up to
	// about 10 seconds. A connection that fails later thus prints the result of the start followed
	// by the final status.
	while (peer.get_status() == StreamPeerTCP::STATUS_CONNECTING && std::chrono::steady_clock::now() < deadline) {
		peer.poll(100);
	}
	// Indexed by the peer's status, so the names must stay in the order of the status values in
	// StreamPeerTCP.
	static const char *const names[] = { "STATUS_NONE", "STATUS_CONNECTING", "STATUS_CONNECTED", "STATUS_ERROR" };
	return error(err) + " " + names[peer.get_status()];
}

std::string tcp_listen(GcsContext &, const Args &a) {
	// The server is local to this call, so the line only shows whether listening works; no later
	// line can use it.
	TCPServer server;
	return error(server.listen(int(to_int(a[0])), bind_address(a, 1)));
}

std::string udp_bind(GcsContext &c, const Args &a) {
	return error(c.udp.bind(int(to_int(a[0])), bind_address(a, 1)));
}

std::string udp_listen(GcsContext &, const Args &a) {
	UDPServer server;
	return error(server.listen(int(to_int(a[0])), bind_address(a, 1)));
}

std::string udp_connect(GcsContext &c, const Args &a) {
	return error(c.udp.connect_to_host(a[0], int(to_int(a[1]))));
}

std::string udp_set_dest(GcsContext &c, const Args &a) {
	return error(c.udp.set_dest_host(a[0], int(to_int(a[1]))));
}

std::string udp_send(GcsContext &c, const Args &a) {
	// The size counts UTF-8 bytes, not characters: é is sent as 2 bytes. The destination comes
	// from an earlier udp.connect or udp.set_dest, as the peer belongs to the context.
	std::string data = a[0].utf8();
	return error(c.udp.put_packet(reinterpret_cast<const uint8_t *>(data.data()), int(data.size())));
}

std::string enet_create_host(GcsContext &, const Args &a) {
	ENetConnection host;
	// The host and its socket are gone on return; only the result of creating them is shown. The
	// 32 repeats the default of create_host().
	return error(host.create_host(a.empty() ? 32 : int(to_int(a[0]))));
}

std::string enet_create_host_bound(GcsContext &, const Args &a) {
	ENetConnection host;
	return error(host.create_host_bound(IPAddress(a[0]), int(to_int(a[1]))));
}

std::string enet_create_server(GcsContext &, const Args &a) {
	// A new peer for each line starts idle, so the check for an active peer can't refuse it,
	// however often the script makes this call.
	ENetMultiplayerPeer peer;
	return error(peer.create_server(int(to_int(a[0]))));
}

std::string enet_create_client(GcsContext &, const Args &a) {
	ENetMultiplayerPeer peer;
	return error(peer.create_client(a[0], int(to_int(a[1]))));
}

std::string enet_create_mesh(GcsContext &, const Args &a) {
	ENetMultiplayerPeer peer;
	return error(peer.create_mesh(int(to_int(a[0]))));
}

std::string upnp_discover(GcsContext &, const Args &a) {
	UPNPMiniUPNP upnp;
	// The fallbacks 2000 and 2 repeat the defaults declared for discover(); keep them equal.
	return upnp_result_name(upnp.discover(a.size() > 0 ? int(to_int(a[0])) : 2000, a.size() > 1 ? int(to_int(a[1])) : 2));
}

// An entry point that does nothing, handed over by address in ext_load_from_function().
int script_extension_entry() {
	return 1;
}

std::string ext_load(GcsContext &, const Args &a) {
	return load_status_name(GDExtensionManager::get_singleton()->load_extension(a[0]));
}

std::string ext_load_from_function(GcsContext &, const Args &a) {
	return load_status_name(GDExtensionManager::get_singleton()->load_extension_from_function(a[0], script_extension_entry));
}

std::string resource_load(GcsContext &, const Args &a) {
	return error(ResourceLoader::load(a[0]));
}

std::string pack_load(GcsContext &, const Args &a) {
	// Left-out arguments mean replacing files and an offset of 0. The signature lets the offset be
	// given only together with the replace flag.
	bool replace = a.size() < 2 || to_bool(a[1]);
	int offset = a.size() > 2 ? int(to_int(a[2])) : 0;
	return boolean(ProjectSettings::get_singleton()->load_resource_pack(a[0], replace, offset));
}

std::string android_call(GcsContext &, const Args &a) {
	JNISingleton singleton(a[0]);
	// The first word names the singleton and the second the method. The others are passed as text
	// even if they look like numbers: 5 arrives as the String "5".
	std::vector<Variant> values;
	for (size_t i = 2; i < a.size(); i++) {
		values.emplace_back(a[i]);
	}
	// Filled in a second loop, once values has its final size: a growing vector may move its
	// elements, which would leave earlier pointers dangling.
	std::vector<const Variant *> pointers;
	for (const Variant &value : values) {
		pointers.push_back(&value);
	}
	CallError call_error;
	Variant result = singleton.callp(a[1], pointers.data(), int(pointers.size()), call_error);
	// Indexed by the error code, so the order must match the values of CallError.
	static const char *const names[] = { "CALL_OK", "CALL_ERROR_INVALID_METHOD", "CALL_ERROR_INVALID_ARGUMENT",
		"CALL_ERROR_TOO_MANY_ARGUMENTS", "CALL_ERROR_TOO_FEW_ARGUMENTS", "CALL_ERROR_INSTANCE_IS_NULL" };
	return variant(result) + " " + names[call_error.error];
}

std::string printerr(GcsContext &, const Args &a) {
	String text;
	// Words are joined by one space each, so wider gaps in the script survive only inside quotes.
	for (size_t i = 0; i < a.size(); i++) {
		text += (i ? String(" ") : String()) + a[i];
	}
	print_error(text);
	return "null";
}

// A new call needs a function and a row here. The signature is what guards the direct uses of a[0]
// and a[1]: a function that reads a[1] without a size test needs two required letters. "sBI" takes
// one to three arguments, "s*" one or more. Arguments are matched by position, so optional letters
// must come after the required ones.
const GcsCall calls[] = {
	{ "file.read", "s", file_read },
	{ "file.write", "ss", file_write },
	{ "file.exists", "s", file_exists },
	{ "file.size", "s", file_size },
	{ "file.modified_time", "s", file_modified_time },
	{ "file.permissions", "s", file_permissions },
	{ "dir.open", "s", dir_open },
	{ "dir.change", "s", dir_change },
	{ "dir.current", "", dir_current },
	{ "dir.list", "", dir_list },
	{ "dir.exists", "s", dir_exists },
	{ "dir.file_exists", "s", dir_file_exists },
	{ "dir.make", "s", dir_make },
	{ "dir.remove", "s", dir_remove },
	{ "dir.rename", "ss", dir_rename },
	{ "dir.copy", "ss", dir_copy },
	{ "dir.link", "ss", dir_link },
	{ "dir.read_link", "s", dir_read_link },
	{ "dir.is_link", "s", dir_is_link },
	{ "os.get_user_data_dir", "", os_get_user_data_dir },
	{ "os.get_processor_name", "", os_get_processor_name },
	{ "os.get_executable_path", "", os_get_executable_path },
	{ "os.read_string_from_stdin", "I", os_read_string_from_stdin },
	{ "os.read_buffer_from_stdin", "i", os_read_buffer_from_stdin },
	{ "os.has_environment", "s", os_has_environment },
	{ "os.get_environment", "s", os_get_environment },
	{ "os.set_environment", "ss", os_set_environment },
	{ "os.unset_environment", "s", os_unset_environment },
	{ "os.get_cmdline_args", "", os_get_cmdline_args },
	{ "os.get_cmdline_user_args", "", os_get_cmdline_user_args },
	{ "os.kill", "i", os_kill },
	{ "os.shell_open", "s", os_shell_open },
	{ "os.shell_show_in_file_manager", "sB", os_shell_show_in_file_manager },
	{ "os.move_to_trash", "s", os_move_to_trash },
	{ "os.request_permission", "s", os_request_permission },
	{ "os.request_permissions", "", os_request_permissions },
	{ "os.create_process", "s*", os_create_process },
	{ "os.create_instance", "*", os_create_instance },
	{ "os.execute", "s*", os_execute },
	{ "os.open_with_program", "s*", os_open_with_program },
	{ "os.set_restart_on_exit", "b*", os_set_restart_on_exit },
	{ "os.execute_with_pipe", "s*", os_execute_with_pipe },
	{ "ip.resolve", "sT", ip_resolve },
	{ "ip.resolve_first", "sT", ip_resolve_first },
	{ "ip.resolve_queued", "sT", ip_resolve_queued },
	{ "ip.clear_cache", "S", ip_clear_cache },
	{ "tcp.connect", "si", tcp_connect },
	{ "tcp.listen", "iS", tcp_listen },
	{ "udp.bind", "iS", udp_bind },
	{ "udp.listen", "iS", udp_listen },
	{ "udp.connect", "si", udp_connect },
	{ "udp.set_dest", "si", udp_set_dest },
	{ "udp.send", "s", udp_send },
	{ "enet.create_host", "I", enet_create_host },
	{ "enet.create_host_bound", "si", enet_create_host_bound },
	{ "enet.create_server", "i", enet_create_server },
	{ "enet.create_client", "si", enet_create_client },
	{ "enet.create_mesh", "i", enet_create_mesh },
	{ "upnp.discover", "II", upnp_discover },
	{ "ext.load", "s", ext_load },
	{ "ext.load_from_function", "s", ext_load_from_function },
	{ "resource.load", "s", resource_load },
	{ "pack.load", "sBI", pack_load },
	{ "android.call", "ss*", android_call },
	{ "printerr", "*", printerr },
};

// The name must match exactly, and null means that there is no such call. The table lasts for the
// whole run, so a script line can keep the pointer.
const GcsCall *find_call(const String &p_name) {
	for (const GcsCall &call : calls) {
		if (p_name == String(call.name)) {
			return &call;
		}
	}
	return nullptr;
}

// Splits a line into words; "..." makes one word (with \" \\ \n \t). False on an open quote.
bool tokenize(const String &p_line, std::vector<String> &r_words) {
	// Skips blanks, reads one word and starts again, so trailing blanks add no empty word. For
	// example, file.write "a b" x gives the three words file.write, a b and x.
	const std::u32string &s = p_line.get_data();
	size_t i = 0;
	while (true) {
		while (i < s.size() && (s[i] == U' ' || s[i] == U'\t')) {
			i++;
		}
		if (i >= s.size()) {
			return true;
		}
		std::u32string word;
		// A quote is special only at the start of a word: ab"c is a plain word that contains it.
		// Quotes are the way to pass empty text or text with blanks.
		if (s[i] == U'"') {
			i++;
			bool closed = false;
			while (i < s.size()) {
				char32_t c = s[i++];
				if (c == U'"') {
					closed = true;
					break;
				}
				// The character after a backslash loses its special meaning, so \" does not close
				// the text. Only n and t turn into something else; \q gives q.
				if (c == U'\\' && i < s.size()) {
					char32_t e = s[i++];
					word.push_back(e == U'n' ? U'\n' : e == U't' ? U'\t' : e);
				} else {
					word.push_back(c);
				}
			}
			if (!closed) {
				return false;
			}
		} else {
			while (i < s.size() && s[i] != U' ' && s[i] != U'\t') {
				word.push_back(s[i++]);
			}
		}
		// A closing quote ends the word even with no blank after it: "a"b gives a and b.
		r_words.push_back(String(word));
	}
}

// The reason the arguments do not fit the signature, or empty.
std::string check_args(const GcsCall &p_call, const Args &p_args) {
	std::string sig = p_call.signature;
	// The star is taken off, so that each letter left in sig belongs to one argument position.
	bool any_more = !sig.empty() && sig.back() == '*';
	if (any_more) {
		sig.pop_back();
	}
	// Lower-case letters are the required ones. For "sBI" that makes 1 required out of 3, so 0 or
	// 4 arguments are refused.
	size_t required = 0;
	for (char c : sig) {
		required += (c >= 'a' && c <= 'z') ? 1 : 0;
	}
	if (p_args.size() < required || (!any_more && p_args.size() > sig.size())) {
		return std::string("wrong number of arguments for ") + p_call.name;
	}
	// Stops at the shorter of the two lists: left-out optional arguments have no text to check,
	// and further texts under a star have no letter. The letter is lowered because an optional
	// argument, once given, follows the same rule as a required one.
	for (size_t i = 0; i < p_args.size() && i < sig.size(); i++) {
		char kind = char(tolower(sig[i]));
		long long value;
		if (kind == 'i' && !parse_int(p_args[i], value)) {
			return "not an integer: " + p_args[i].utf8();
		}
		if (kind == 'b' && p_args[i] != String("true") && p_args[i] != String("false")) {
			return "not true or false: " + p_args[i].utf8();
		}
		if (kind == 't' && p_args[i] != String("ipv4") && p_args[i] != String("ipv6") && p_args[i] != String("any")) {
			return "not an address type (ipv4, ipv6, any): " + p_args[i].utf8();
		}
	}
	return std::string();
}

// The error message for par in parse() spells out the same limit, so change both together.
constexpr long long MAX_PAR_THREADS = 256;
} // namespace

// If the file can't be read, parse() is not reached and the lines of an earlier script stay in
// place.
Error GcsScript::load(const String &p_path) {
	Error err;
	std::string text = FileAccess::get_file_as_bytes(p_path, &err);
	if (err != OK) {
		ERR_PRINT(String("Can't open the main script ") + p_path + String("."));
		return err;
	}
	return parse(text, p_path);
}

Error GcsScript::parse(const std::string &p_text, const String &p_source) {
	// A new script replaces the old one and starts at its first line. When a later line is
	// refused, the lines accepted before it stay in the list, so the caller must not step after an
	// error.
	lines.clear();
	next = 0;
	int number = 0;
	for (const String &raw : String(p_text).split("\n")) {
		// Counted before blank lines and remarks are skipped, so that messages give the line's
		// place in the source.
		number++;
		String text = raw.strip_edges();
		if (text.is_empty() || text.begins_with("#")) {
			continue;
		}
		// Prints source, line number and reason, such as main.gcs:3: unknown call foo, and hands
		// back the error so that a check can report and return in one statement.
		auto fail = [&](const std::string &p_why) {
			ERR_PRINT(p_source + String(":") + String::num_int64(number) + String(": ") + String(p_why));
			return ERR_PARSE_ERROR;
		};
		std::vector<String> words;
		if (!tokenize(text, words)) {
			return fail("a quoted text is not closed");
		}
		Line line;
		line.number = number;
		line.text = text;
		// 0 means the calling thread with the lasting context. It differs from par 1, which starts
		// a thread with a context of its own.
		line.threads = 0;
		size_t first = 0;
		// Blank lines were skipped above, so there is at least one word.
		if (words[0] == String("quit")) {
			long long code = 0;
			if (words.size() > 2 || (words.size() == 2 && !parse_int(words[1], code))) {
				return fail("quit takes one integer");
			}
			// The call stays null, which is how step() recognises a quit line.
			line.args = rest(words, 1);
			lines.push_back(line);
			continue;
		}
		if (words[0] == String("par")) {
			long long threads = 0;
			// The size is tested first, so that words[1] and the call's name in words[2] are there
			// to read. For par 4 file.read x, threads becomes 4 and the call is looked up at index
			// 2.
			if (words.size() < 3 || !parse_int(words[1], threads) || threads < 1 || threads > MAX_PAR_THREADS) {
				return fail("par takes a number of threads (1 to 256) and a call");
			}
			line.threads = int(threads);
			first = 2;
		}
		line.call = find_call(words[first]);
		if (!line.call) {
			return fail("unknown call " + words[first].utf8());
		}
		// The arguments follow the call's name: from index 1 on a plain line, from index 3 after
		// par.
		line.args = rest(words, first + 1);
		std::string why = check_args(*line.call, line.args);
		if (!why.empty()) {
			return fail(why);
		}
		lines.push_back(line);
	}
	return OK;
}

// Runs at most one line. Once quit is set, each further step returns false at once, so lines after
// a quit don't run.
bool GcsScript::step() {
	if (quit || next >= lines.size()) {
		return false;
	}
	const Line &line = lines[next++];
	if (!line.call) {
		quit = true;
		exit_code = line.args.empty() ? 0 : int(to_int(line.args[0]));
		print_line(line.text + String(" => ") + String::num_int64(exit_code));
		return false;
	}
	std::string result;
	if (line.threads == 0) {
		// Made on first use and then kept, so an opened folder or a bound UDP peer carries over to
		// later plain lines.
		if (!context) {
			context = std::make_shared<GcsContext>();
		}
		result = line.call->run(*context, line.args);
	} else {
		// All threads start the call together, to meet inside the engine at the same moment.
		std::vector<std::string> results(size_t(line.threads));
		// Each thread counts it down once and waits; the last to arrive lets them all go. The
		// contexts are built before the wait, so that this work does not spread the starts.
		std::latch start(line.threads);
		std::vector<std::thread> threads;
		for (int i = 0; i < line.threads; i++) {
			// The index is copied because the loop goes on changing it. The rest is taken by
			// reference, which holds because the threads are joined before those variables go out
			// of scope.
			threads.emplace_back([&, i] {
				// A context of its own keeps the threads from sharing a folder object or UDP peer.
				// It ends with the thread, so a par line changes nothing for later lines in this
				// respect.
				GcsContext context;
				start.arrive_and_wait();
				// Each thread writes only its own element, and the vector keeps its size, so no
				// lock is needed.
				results[size_t(i)] = line.call->run(context, line.args);
			});
		}
		for (std::thread &thread : threads) {
			thread.join();
		}
		// Equal results are folded into one: four threads that all return true print 4 x true.
		// Otherwise they are listed in thread order, as in true | false. results[0] exists because
		// parse() demands at least one thread.
		bool same = true;
		for (const std::string &r : results) {
			same = same && r == results[0];
		}
		if (same) {
			result = std::to_string(line.threads) + " x " + results[0];
		} else {
			for (size_t i = 0; i < results.size(); i++) {
				result += (i ? " | " : "") + results[i];
			}
		}
	}
	print_line(line.text + String(" => ") + String(result));
	return true;
}
