#pragma once
// An Android plug-in singleton: an object whose methods are carried out by a Java plug-in. On
// Linux there is no Java side, so no method exists; a sandboxed game may call none at all.

#include "core/string/ustring.h"
#include "core/variant/variant.h"

#include <functional>
#include <map>

class JNISingleton {
public:
	using Method = std::function<Variant(const Variant **, int)>;

	explicit JNISingleton(const String &p_name) :
			name(p_name) {}
	const String &get_name() const { return name; }

	Variant callp(const String &p_method, const Variant **p_args, int p_argcount, CallError &r_error);

private:
	String name;
	std::map<String, Method> methods;
};
