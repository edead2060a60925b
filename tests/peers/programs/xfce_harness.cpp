// A stand-in for the Xfce panel's plug-in host: loads a panel plug-in library
// with dlopen, constructs it through its entry point as the panel does, puts
// it into a GtkWindow and drives it through the panel plug-in interface.
//
//   orvel-xfce-harness LIBRARY [SIZE [ROWS]]
//
// Prints "ready" once the plug-in is realized, then answers one line per
// command read from stdin:
//   dump                chip {...} and menu {...} (JSON of what is shown)
//   click               the chip button's click
//   activate TEXT       activates the open menu's item labelled TEXT
//   size N ROWS         the panel's size and number of rows
//   vertical            the panel turns vertical
//   draw bars|dash PNG  paints that chip drawing into PNG at its allocated size
//   construct-checks    calls the entry point with the arguments it refuses
//   add-second          a second instance of the plug-in beside the first
//   remove              the panel removes the plug-in
// Every GLib log message is printed as "log DOMAIN LEVEL MESSAGE".
#include <cairo.h>
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <libxfce4panel/libxfce4panel.h>
#include <libxfce4panel/xfce-panel-plugin-provider.h>

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Construct = XfcePanelPlugin* (*)(const gchar*, gint, const gchar*, const gchar*, gchar**,
                                       GdkScreen*);
using nlohmann::json;

// Set once in main, before the first command is read. The add-second and construct-checks commands
// call through the same pointer.
Construct g_construct = nullptr;
GtkWidget* g_window = nullptr;
GtkWidget* g_row = nullptr;  // the window's box the instances sit in
// The first instance only: add-second doesn't store the one it makes, so the chip, size and
// vertical commands keep addressing this one. It is null again after "remove", which chip() turns
// into an empty Chip.
XfcePanelPlugin* g_plugin = nullptr;

// The flush matters because stdout is fully buffered when it is a pipe: without it a reader
// waiting for its answer would see nothing until the buffer filled.
void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Replaces GLib's own writer, so log lines share stdout with the command replies and can appear
// between them. A message without a domain is printed with "-" in its place.
GLogWriterOutput log_writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
    std::string domain = "-", message;
    for (gsize i = 0; i < n; ++i) {
        const std::string key = fields[i].key;
        const auto* value = static_cast<const char*>(fields[i].value);
        if (key == "GLIB_DOMAIN" && value != nullptr) domain = value;
        if (key == "MESSAGE" && value != nullptr) message = value;
    }
    // The level is a bit mask that may carry flags such as G_LOG_FLAG_FATAL, so bits are tested
    // rather than compared. CRITICAL with FATAL set still gives "critical".
    const char* name = (level & G_LOG_LEVEL_ERROR)      ? "error"
                       : (level & G_LOG_LEVEL_CRITICAL) ? "critical"
                       : (level & G_LOG_LEVEL_WARNING)  ? "warning"
                       : (level & G_LOG_LEVEL_MESSAGE)  ? "message"
                       : (level & G_LOG_LEVEL_INFO)     ? "info"
                                                        : "debug";
    // Debug messages are dropped, and so is any level that none of the tests above matched, since
    // "debug" is the fallback name.
    if (std::string(name) != "debug") say("log " + domain + " " + name + " " + message);
    return G_LOG_WRITER_HANDLED;
}

// The list is newly allocated but its widgets still belong to the container, so only the list is
// freed. The returned pointers are borrowed and are good only while the widgets live. A widget
// that isn't a container gives an empty vector.
std::vector<GtkWidget*> children(GtkWidget* container) {
    std::vector<GtkWidget*> out;
    if (!GTK_IS_CONTAINER(container)) return out;
    GList* list = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* l = list; l != nullptr; l = l->next) out.push_back(GTK_WIDGET(l->data));
    g_list_free(list);
    return out;
}

// button -> box -> dash, status icon, bars, label, stop icon
struct Chip {
    GtkWidget* button = nullptr;
    GtkWidget* box = nullptr;
    std::vector<GtkWidget*> parts;
};

// Walks the widget tree afresh on each call instead of keeping pointers between commands. The walk
// stops at the first missing level and leaves the rest null or empty, so callers check the button
// or the number of parts before use.
Chip chip() {
    Chip c;
    if (g_plugin == nullptr) return c;
    c.button = gtk_bin_get_child(GTK_BIN(g_plugin));
    if (c.button != nullptr) c.box = gtk_bin_get_child(GTK_BIN(c.button));
    if (c.box != nullptr) c.parts = children(c.box);
    return c;
}

// Gives the text of the CSS provider attached to the widget under the key "orvel-css", or an empty
// string when there is none. The provider is borrowed, while its text is a copy that must be
// freed.
std::string css_of(GtkWidget* widget) {
    auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(widget), "orvel-css"));
    if (provider == nullptr) return "";
    char* text = gtk_css_provider_to_string(provider);
    std::string out = text;
    g_free(text);
    return out;
}

// "request" is what was asked for, with -1 for an axis left unset; "allocated" is what the last
// layout gave. The two can differ, above all before a layout has run.
json size_of(GtkWidget* w) {
    int rw = 0, rh = 0;
    gtk_widget_get_size_request(w, &rw, &rh);
    return {{"mapped", gtk_widget_get_mapped(w) != FALSE},
            {"request", {rw, rh}},
            {"allocated", {gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w)}}};
}

json dump_chip() {
    const Chip c = chip();
    // The parts are told apart by position alone, so any other count gives an error object rather
    // than values read from the wrong widget.
    if (c.parts.size() != 5) return {{"error", "chip widgets missing"}};
    GtkWidget *dash = c.parts[0], *icon = c.parts[1], *bars = c.parts[2], *label = c.parts[3],
              *stop = c.parts[4];
    // Both icon names stay owned by their GtkImage and must not be freed. They are null when no
    // name is set, and the JSON then holds an empty string.
    const char* icon_name = nullptr;
    gtk_image_get_icon_name(GTK_IMAGE(icon), &icon_name, nullptr);
    const char* stop_name = nullptr;
    gtk_image_get_icon_name(GTK_IMAGE(stop), &stop_name, nullptr);
    char* tooltip = gtk_widget_get_tooltip_text(c.button);
    // These flags are each widget's own visibility and take no account of hidden parents. The
    // "mapped" value from size_of does depend on the parents.
    json out = {
        {"label", gtk_label_get_text(GTK_LABEL(label))},
        {"shown",
         {{"dash", gtk_widget_get_visible(dash) != FALSE},
          {"icon", gtk_widget_get_visible(icon) != FALSE},
          {"bars", gtk_widget_get_visible(bars) != FALSE},
          {"label", gtk_widget_get_visible(label) != FALSE},
          {"stop", gtk_widget_get_visible(stop) != FALSE}}},
        {"icon", icon_name != nullptr ? icon_name : ""},
        {"icon_px", gtk_image_get_pixel_size(GTK_IMAGE(icon))},
        {"stop_icon", stop_name != nullptr ? stop_name : ""},
        {"stop_px", gtk_image_get_pixel_size(GTK_IMAGE(stop))},
        {"tooltip", tooltip != nullptr ? tooltip : ""},
        {"opacity", gtk_widget_get_opacity(c.box)},
        {"dash", size_of(dash)},
        {"bars", size_of(bars)},
        {"box_css", css_of(c.box)},
        {"label_css", css_of(label)},
        {"icon_css", css_of(icon)},
        {"horizontal",
         gtk_orientable_get_orientation(GTK_ORIENTABLE(c.box)) == GTK_ORIENTATION_HORIZONTAL},
        {"button_child_of_plugin", gtk_widget_get_parent(c.button) == GTK_WIDGET(g_plugin)},
    };
    // The tooltip, unlike the icon names, is a copy owned by the caller. The JSON above already
    // holds its own string.
    g_free(tooltip);
    return out;
}

// The plug-in's menu: the popup windows holding a GtkMenu.
std::vector<GtkWidget*> menus() {
    // GTK puts each GtkMenu in a popup toplevel of its own, so a search of the toplevels finds
    // menus without help from the plug-in. It covers the whole process, including menus of a
    // second instance.
    std::vector<GtkWidget*> out;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l != nullptr; l = l->next) {
        // A window without a child gives null here, and the harness's own window holds a box, so
        // both are passed over.
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
        if (child != nullptr && GTK_IS_MENU(child)) out.push_back(child);
    }
    g_list_free(tops);
    return out;
}

// Gives one entry per menu that exists, open or not; "mapped" tells which are on screen. Without
// menus the result is an empty array.
json dump_menu() {
    json all = json::array();
    for (GtkWidget* menu : menus()) {
        json items = json::array();
        for (GtkWidget* item : children(menu)) {
            // Separators are handled first because they have no label or state to report: their
            // entry holds only "t".
            if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
                items.push_back({{"t", "sep"}});
                continue;
            }
            json it = {{"sensitive", gtk_widget_get_sensitive(item) != FALSE}};
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
            // An item whose child isn't a plain label gets no text, wrap, max_chars or xalign, so
            // a reader must treat these keys as optional.
            if (child != nullptr && GTK_IS_LABEL(child)) {
                it["text"] = gtk_label_get_text(GTK_LABEL(child));
                it["wrap"] = gtk_label_get_line_wrap(GTK_LABEL(child)) != FALSE;
                it["max_chars"] = gtk_label_get_max_width_chars(GTK_LABEL(child));
                it["xalign"] = gtk_label_get_xalign(GTK_LABEL(child));
            }
            // GtkRadioMenuItem derives from GtkCheckMenuItem, so radio items are reported as
            // "check" too and are told apart by "radio".
            if (GTK_IS_CHECK_MENU_ITEM(item)) {
                it["t"] = "check";
                it["active"] = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != FALSE;
                it["radio"] =
                    gtk_check_menu_item_get_draw_as_radio(GTK_CHECK_MENU_ITEM(item)) != FALSE;
            } else {
                it["t"] = "item";
            }
            items.push_back(it);
        }
        all.push_back({{"mapped", gtk_widget_get_mapped(menu) != FALSE}, {"items", items}});
    }
    return all;
}

// The text must equal the shown label exactly, and the first sensitive match wins. An insensitive
// item is skipped, so asking for one ends in "no-item" just as an unknown label does.
bool activate(const std::string& text) {
    for (GtkWidget* menu : menus())
        for (GtkWidget* item : children(menu)) {
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
            if (child != nullptr && GTK_IS_LABEL(child) &&
                text == gtk_label_get_text(GTK_LABEL(child)) && gtk_widget_get_sensitive(item)) {
                // TRUE closes the menu as a user's choice would. Returning at once matters: the
                // item's handler may rebuild the menu, and the borrowed pointers in both loops
                // would then dangle.
                gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), item, TRUE);
                return true;
            }
        }
    return false;
}

// Any name but "dash" picks the bars. The widget is drawn with its top left corner at the
// surface's origin, so the PNG has exactly the allocated size, and pixels the widget leaves alone
// stay transparent.
std::string draw_now(const std::string& which, const std::string& png) {
    const Chip c = chip();
    if (c.parts.size() != 5) return "error no chip";
    GtkWidget* w = which == "dash" ? c.parts[0] : c.parts[2];
    const int width = gtk_widget_get_allocated_width(w);
    const int height = gtk_widget_get_allocated_height(w);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(w, cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, png.c_str());
    cairo_surface_destroy(surface);
    return "drawn " + std::to_string(width) + "x" + std::to_string(height);
}

// A change of state re-lays the chip out on the next frame, and GTK draws
// nothing before: paint once that frame is done.
struct PendingDraw {
    std::string which;
    std::string png;
    // Kept so that the callback can disconnect itself after one frame.
    gulong handler = 0;
};

// Runs once: it disconnects before it frees the data, since a later frame would otherwise call it
// with a dangling pointer. The reply to "draw" is sent from here, not from handle().
void after_paint(GdkFrameClock* clock, gpointer data) {
    auto* pending = static_cast<PendingDraw*>(data);
    g_signal_handler_disconnect(clock, pending->handler);
    say(draw_now(pending->which, pending->png));
    delete pending;
}

void draw(const std::string& which, const std::string& png) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(g_window);
    // Lives on the heap because draw() returns to the main loop before the frame runs; after_paint
    // deletes it.
    auto* pending = new PendingDraw{which, png};
    pending->handler = g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), pending);
    // Asks for a frame even if nothing has changed. Without one, after-paint might not fire and
    // the command would get no answer.
    gtk_widget_queue_draw(g_window);
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
}

// Each call spoils one argument and keeps the others valid, so a refusal can be put down to that
// argument. The results come in the order screen, name, id: "checked null null null" means all
// three were refused.
std::string construct_checks() {
    gchar* none[] = {nullptr};
    GdkScreen* screen = gdk_screen_get_default();
    const bool no_screen = g_construct("orvel-panel-xfce", 7, "x", "y", none, nullptr) == nullptr;
    const bool no_name = g_construct(nullptr, 7, "x", "y", none, screen) == nullptr;
    const bool no_id = g_construct("orvel-panel-xfce", -1, "x", "y", none, screen) == nullptr;
    return std::string("checked ") + (no_screen ? "null" : "object") + " " +
           (no_name ? "null" : "object") + " " + (no_id ? "null" : "object");
}

// The panel's size; the panel hands its plug-ins the size of one row, and
// the plug-in sees rows times that.
void provider_size(int size, int rows) {
    auto* provider = XFCE_PANEL_PLUGIN_PROVIDER(g_plugin);
    // The rows go first, so that the plug-in already knows them when the new size reaches it. For
    // "size 60 2" it gets 2 rows and then 30, and sees 60 again. The division drops a remainder:
    // 31 over 2 rows gives 15, seen as 30. rows must not be zero.
    xfce_panel_plugin_provider_set_nrows(provider, static_cast<guint>(rows));
    xfce_panel_plugin_provider_set_size(provider, size / rows);
}

// Commands are answered in place, with two lines for "dump" and one for the others, except that
// "draw" answers later, from after_paint. Arguments are split at white space, so a PNG path can't
// contain any.
void handle(const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "dump") {
        say("chip " + dump_chip().dump());
        say("menu " + dump_menu().dump());
    } else if (cmd == "click") {
        const Chip c = chip();
        if (c.button != nullptr) gtk_button_clicked(GTK_BUTTON(c.button));
        say("clicked");
    } else if (cmd == "activate") {
        std::string text;
        // Takes the rest of the line, so that labels with spaces match whole: "activate Stop now"
        // looks for "Stop now".
        std::getline(in >> std::ws, text);
        say(activate(text) ? "activated" : "no-item");
    } else if (cmd == "size") {
        // When the second number is left out, the failed read leaves rows at 1.
        int size = 0, rows = 1;
        in >> size >> rows;
        provider_size(size, rows);
        say("sized");
    } else if (cmd == "vertical") {
        xfce_panel_plugin_provider_set_mode(XFCE_PANEL_PLUGIN_PROVIDER(g_plugin),
                                            XFCE_PANEL_PLUGIN_MODE_VERTICAL);
        say("turned");
    } else if (cmd == "draw") {
        std::string which, png;
        in >> which >> png;
        draw(which, png);
    } else if (cmd == "add-second") {
        gchar* args[] = {nullptr};
        // Comes from the same loaded library, so both instances share its global state, and has
        // its own id, 2. It is given no size or rows here.
        XfcePanelPlugin* second = g_construct("orvel-panel-xfce", 2, "Orvel Dictation",
                                              "Dictation state", args, gdk_screen_get_default());
        gtk_box_pack_start(GTK_BOX(g_row), GTK_WIDGET(second), FALSE, FALSE, 0);
        gtk_widget_show(GTK_WIDGET(second));
        say("added");
    } else if (cmd == "construct-checks") {
        say(construct_checks());
    } else if (cmd == "remove") {
        // The plug-in hears of its removal while its widgets still exist; only then are they
        // destroyed. Clearing the pointer lets a later "dump" report missing widgets instead of
        // touching freed memory.
        xfce_panel_plugin_provider_removed(XFCE_PANEL_PLUGIN_PROVIDER(g_plugin));
        gtk_widget_destroy(GTK_WIDGET(g_plugin));
        g_plugin = nullptr;
        say("removed");
    } else {
        say("unknown " + cmd);
    }
}

// The main loop calls this when stdin has input, and each call reads one line. Returning FALSE
// removes the watch.
gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* text = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
    // Closing stdin is the normal way to end the harness: main then returns 0.
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_free(text);
        gtk_main_quit();
        return FALSE;
    }
    // The text can be null when no full line was ready; that becomes an empty line, which is
    // ignored like a blank one.
    std::string line = text != nullptr ? text : "";
    g_free(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) handle(line);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: orvel-xfce-harness LIBRARY [SIZE [ROWS]]\n");
        return 2;
    }
    // Installed before GTK starts and the library loads, so that messages from both are caught.
    g_log_set_writer_func(log_writer, nullptr, nullptr);
    gtk_init(nullptr, nullptr);
    // RTLD_NOW makes an unresolved symbol fail here, with a dlerror text, rather than at its first
    // use in the middle of a test.
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    g_construct = reinterpret_cast<Construct>(dlsym(library, "xfce_panel_module_construct"));
    if (g_construct == nullptr) {
        std::fprintf(stderr, "no entry point\n");
        return 1;
    }
    const int size = argc > 2 ? std::atoi(argv[2]) : 30;
    const int rows = argc > 3 ? std::atoi(argv[3]) : 1;

    g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(g_window), 0, 0);
    gchar* args[] = {nullptr};
    g_plugin = g_construct("orvel-panel-xfce", 1, "Orvel Dictation", "Dictation state", args,
                           gdk_screen_get_default());
    if (g_plugin == nullptr) {
        std::fprintf(stderr, "the entry point refused\n");
        return 1;
    }
    g_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_container_add(GTK_CONTAINER(g_window), g_row);
    gtk_box_pack_start(GTK_BOX(g_row), GTK_WIDGET(g_plugin), FALSE, FALSE, 0);
    gtk_widget_show_all(g_window);
    // Sent before "ready", so the first command already finds the plug-in with its size and rows.
    provider_size(size, rows);

    GIOChannel* input = g_io_channel_unix_new(0);
    // HUP and ERR are watched as well, so that a closed pipe wakes on_stdin, which then reads the
    // end of input and quits.
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin,
                   nullptr);
    say("ready");
    gtk_main();
    g_io_channel_unref(input);
    return 0;
}
