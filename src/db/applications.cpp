#include "db/applications.hpp"

#include <glib.h>

#include <mutex>
#include <sstream>

#include "common/rfc3339.hpp"

namespace orvel::db {
namespace {

std::mutex& resolver_mutex() {
    static std::mutex m;
    return m;
}

AppResolver& resolver_slot() {
    static AppResolver r;
    return r;
}

std::string utf8_lower(const std::string& s) {
    if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
        std::string out = s;
        for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
        return out;
    }
    gchar* low = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
    std::string out = low ? low : "";
    g_free(low);
    return out;
}

std::string capitalize_first(const std::string& word) {
    if (word.empty() || !g_utf8_validate(word.data(), static_cast<gssize>(word.size()), nullptr))
        return word;
    gunichar c = g_utf8_get_char(word.data());
    const char* rest = g_utf8_next_char(word.data());
    char buf[8] = {};
    int n = g_unichar_to_utf8(g_unichar_toupper(c), buf);
    return std::string(buf, static_cast<std::size_t>(n)) + rest;
}

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(b, e - b + 1);
}

std::optional<ResolvedApp> resolve(const std::string& text) {
    AppResolver r;
    {
        std::lock_guard lock(resolver_mutex());
        r = resolver_slot();
    }
    if (r) return r(text);
    if (trim(text).empty()) return std::nullopt;
    return ResolvedApp{readable_process_name(application_key(text)), std::nullopt};
}

}  // namespace

void set_app_resolver(AppResolver resolver) {
    std::lock_guard lock(resolver_mutex());
    resolver_slot() = std::move(resolver);
}

std::string application_key(const std::string& process_name) {
    std::string s = process_name;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    std::string last;
    auto slash = s.rfind('/');
    last = slash == std::string::npos ? s : s.substr(slash + 1);
    if (last.empty() || last == ".." || s == "/") last = process_name;
    return utf8_lower(last);
}

std::string readable_process_name(const std::string& process_name) {
    std::string s = trim(process_name);
    if (s.ends_with(".exe")) s.resize(s.size() - 4);
    if (s.ends_with(".EXE")) s.resize(s.size() - 4);
    for (auto& c : s) {
        if (c == '-' || c == '_') c = ' ';
    }
    std::istringstream words(s);
    std::string word, out;
    while (words >> word) {
        if (!out.empty()) out += ' ';
        out += capitalize_first(word);
    }
    return out;
}

Result<ResolvedApp> get_or_resolve_application(Connection& conn, const std::string& process_name,
                                               const std::optional<std::string>& executable_path) {
    const std::string key = application_key(process_name);
    const std::string now = format_rfc3339(now_utc());
    if (auto st = conn.prepare(
            "SELECT display_name, icon_png FROM applications WHERE process_name = ?1")) {
        st->bind(1, key);
        auto row = st->step();
        if (row && *row) {
            ResolvedApp cached{st->text(0), std::nullopt};
            if (!st->is_null(1)) cached.icon_png = st->blob(1);
            return cached;
        }
    }
    std::optional<ResolvedApp> found;
    if (executable_path) found = resolve(*executable_path);
    if (!found) found = resolve(key);
    if (!found) found = ResolvedApp{readable_process_name(key), std::nullopt};

    auto st = conn.prepare(
        "INSERT OR REPLACE INTO applications (process_name, display_name, icon_png, "
        "last_resolved_at) VALUES (?1, ?2, ?3, ?4)");
    if (!st) return fail(st.error());
    st->bind(1, key).bind(2, found->display_name).bind(4, now);
    if (found->icon_png) {
        st->bind_blob(3, *found->icon_png);
    } else {
        st->bind(3, nullptr);
    }
    if (auto r = st->run(); !r) return fail(r.error());
    return *found;
}

}  // namespace orvel::db
