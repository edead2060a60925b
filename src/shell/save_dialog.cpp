/*
 * Shows native file choosers on the UI thread and lets a worker thread wait for the answer. A
 * request is copied into a heap job with a promise, the job is posted to the UI loop, and the
 * caller blocks on the future. The response handler takes the job back, fulfils the promise and
 * frees it. An empty result stands for a cancelled dialog as well as for one that could not be
 * shown.
 */
#include "shell/save_dialog.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "shell/ui_thread.hpp"

namespace orvel::shell {

namespace {

using Chosen = std::promise<std::optional<std::filesystem::path>>;

struct DialogJob {
    SaveDialogRequest request;
    Chosen result;
};

struct OpenJob {
    OpenDialogRequest request;
    Chosen result;
};

// The job arrives as an untyped pointer, so the Job type named at g_signal_connect must be that of
// the pointer passed there. The unique_ptr frees it on every way out.
template <class Job>
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(file);
            g_free(file);
        }
    }
    // Drops the reference obtained when the dialog was created; it had to last until the file name
    // was read.
    g_object_unref(dialog);
    job->result.set_value(std::move(chosen));
}

void show(DialogJob* job) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, job->request.filter_name.c_str());
    gtk_file_filter_add_pattern(filter, job->request.filter_pattern.c_str());
    // The chooser takes over the new filter's floating reference, so the filter is not released
    // here.
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog),
                                      job->request.suggested_name.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(on_response<DialogJob>), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_open(OpenJob* job) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        job->request.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    for (const auto& f : job->request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        // Patterns within one filter are alternatives, and each filter is a separate choice in the
        // dialog.
        for (const auto& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_response<OpenJob>), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

std::optional<std::filesystem::path> run_save_dialog(const SaveDialogRequest& request) {
    // Without a display (no shell built) there is no dialog to show.
    if (on_ui_thread() || gdk_display_get_default() == nullptr) return std::nullopt;
    auto job = std::make_unique<DialogJob>();
    job->request = request;
    // The future must be taken before posting, since the UI thread may answer and delete the job
    // at once.
    auto future = job->result.get_future();
    DialogJob* raw = job.release();
    post_to_ui([raw] { show(raw); });
    return future.get();
}

std::optional<std::filesystem::path> run_open_dialog(const OpenDialogRequest& request) {
    // On the UI thread the wait below would block the very loop that has to deliver the response,
    // so the call returns empty instead.
    if (on_ui_thread() || gdk_display_get_default() == nullptr) return std::nullopt;
    auto job = std::make_unique<OpenJob>();
    job->request = request;
    auto future = job->result.get_future();
    // Ownership passes to the response handler, and this function must not touch the job after
    // posting it.
    OpenJob* raw = job.release();
    post_to_ui([raw] { show_open(raw); });
    return future.get();
}

}  // namespace orvel::shell
