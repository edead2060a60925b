#pragma once
// An owned copy of one D-Bus value, kept after its message is gone: the type
// letter tells exactly what the wire carried (a string is 's' only, a double
// 'd' only), since the snapshot takes values by their exact type.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

typedef struct sd_bus_message sd_bus_message;

namespace orvel::panel_cosmic::bus {

struct Value {
    // 's', 'o', 'g', 'd', 'u', 'i', 'b', 'y', 'n', 'q', 'x', 't', 'h', 'a' (array),
    // 'v' (variant, one item), 'r' (structure), 'e' (dictionary entry).
    char type = 0;
    std::string text;
    double number = 0;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    bool flag = false;
    std::vector<Value> items;

    static Value string(std::string s) {
        Value v;
        v.type = 's';
        v.text = std::move(s);
        return v;
    }
    static Value real(double d) {
        Value v;
        v.type = 'd';
        v.number = d;
        return v;
    }
    static Value u32(std::uint32_t u) {
        Value v;
        v.type = 'u';
        v.unsigned_value = u;
        return v;
    }
    static Value boolean(bool b) {
        Value v;
        v.type = 'b';
        v.flag = b;
        return v;
    }
    static Value array(std::vector<Value> items) {
        Value v;
        v.type = 'a';
        v.items = std::move(items);
        return v;
    }
    static Value variant(Value inner) {
        Value v;
        v.type = 'v';
        v.items.push_back(std::move(inner));
        return v;
    }
};

// Property name to value, as one PropertiesChanged carries them.
using Changes = std::map<std::string, Value>;

// Reads the complete value at the message's read position; a negative errno
// when the message does not hold one.
int read_value(sd_bus_message* m, Value& out);

}  // namespace orvel::panel_cosmic::bus
