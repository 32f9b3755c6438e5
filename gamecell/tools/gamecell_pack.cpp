// gamecell-pack OUT.pck res://NAME=FILE ...: builds a pack of the given files.

#include "core/io/file_access_pack.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {
// Builds the whole pack in memory from the command line: each argument becomes an Entry, the
// entries are laid out as header, index and bodies, and the result is put in place by a rename.
// Bad arguments and unreadable inputs end the run through fail before the output is touched.
struct Entry {
	std::string name;
	std::string data;
};

int fail(const std::string &p_message) {
	fprintf(stderr, "gamecell-pack: %s\n", p_message.c_str());
	return 1;
}

void put_u32(std::string &r_out, uint32_t p_value) {
	for (int i = 0; i < 4; i++) {
		r_out.push_back(char((p_value >> (8 * i)) & 0xff));
	}
}

void put_u64(std::string &r_out, uint64_t p_value) {
	put_u32(r_out, uint32_t(p_value));
	put_u32(r_out, uint32_t(p_value >> 32));
}
} // namespace

int main(int argc, char *argv[]) {
	if (argc < 2) {
		fprintf(stderr, "usage: gamecell-pack OUT.pck res://NAME=FILE ...\n");
		return 1;
	}
	std::string out_path = argv[1];
	std::vector<Entry> entries;
	std::set<std::string> names;
	for (int i = 2; i < argc; i++) {
		std::string arg = argv[i];
		// Splits at the first equals sign, so the file path may contain more of them but the
		// packed name may not.
		size_t eq = arg.find('=');
		if (eq == std::string::npos) {
			return fail("not res://NAME=FILE: " + arg);
		}
		std::string name = String(arg.substr(0, eq)).simplify_path().utf8();
		std::string file = arg.substr(eq + 1);
		if (name.rfind("res://", 0) != 0 || name.size() == 6) {
			return fail("a packed name begins with res:// and names a file: " + arg.substr(0, eq));
		}
		if (!names.insert(name).second) {
			return fail("given twice: " + name);
		}
		std::ifstream in(file, std::ios::binary);
		if (!in) {
			return fail(file + ": " + strerror(errno));
		}
		Entry entry{ name, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) };
		if (in.bad()) {
			return fail(file + ": cannot be read");
		}
		entries.push_back(std::move(entry));
	}

	// Where the first body begins: 12 header bytes, then for each entry a 4-byte length, the name
	// and two 8-byte numbers.
	uint64_t offset = 12;
	for (const Entry &entry : entries) {
		offset += 4 + entry.name.size() + 16;
	}
	std::string pack(PACK_MAGIC, 4);
	put_u32(pack, PACK_FORMAT_VERSION);
	put_u32(pack, uint32_t(entries.size()));
	for (const Entry &entry : entries) {
		put_u32(pack, uint32_t(entry.name.size()));
		pack += entry.name;
		put_u64(pack, offset);
		put_u64(pack, entry.data.size());
		offset += entry.data.size();
	}
	for (const Entry &entry : entries) {
		pack += entry.data;
	}

	// Written beside the target and renamed over it: a failed run leaves any old pack whole.
	std::string temp_path = out_path + ".tmp";
	FILE *f = fopen(temp_path.c_str(), "wb");
	if (!f) {
		return fail(temp_path + ": " + strerror(errno));
	}
	bool ok = fwrite(pack.data(), 1, pack.size(), f) == pack.size();
	// fclose runs even after a short write, and its result counts because buffered data may fail
	// only then.
	ok = (fclose(f) == 0) && ok;
	if (!ok || rename(temp_path.c_str(), out_path.c_str()) != 0) {
		// Kept because remove may overwrite errno.
		int saved = errno;
		remove(temp_path.c_str());
		return fail(out_path + ": " + strerror(saved));
	}
	return 0;
}
