/*
 * Looks an application up by its normalised key and, on a miss, resolves it and stores the row
 * that later calls read. Reading and writing both use application_key, so names differing only in
 * case or directory share one row. A failed lookup counts as a miss, while a failed write is
 * returned as the error.
 */
#include "db/applications.hpp"

#include "common/rfc3339.hpp"
#include "common/text.hpp"

namespace orvel::db {

std::string application_key(const std::string& process_name) {
    std::string s = process_name;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    std::string last;
    auto slash = s.rfind('/');
    last = slash == std::string::npos ? s : s.substr(slash + 1);
    // "/usr/bin/Foo/" gives "foo", but "a/.." has no usable last component and keeps its whole
    // text.
    if (last.empty() || last == ".." || s == "/") last = process_name;
    return text::to_lower(last);
}

Result<ResolvedApp> get_or_resolve_application(Connection& conn, const std::string& process_name,
                                               const std::optional<std::string>& executable_path,
                                               const AppResolver& resolve) {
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
    if (resolve && executable_path) found = resolve(*executable_path);
    if (resolve && !found) found = resolve(key);
    if (!found) found = ResolvedApp{text::capitalize_process_name(key), std::nullopt};

    // REPLACE lets this write succeed when a row for the key already exists, such as one another
    // connection added since the lookup.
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
