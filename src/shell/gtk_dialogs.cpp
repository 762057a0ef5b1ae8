// Native dialogs of the dialog plugin: file open/save through
// GtkFileChooserNative (the portal when one runs), message/ask/confirm
// through GtkMessageDialog. All are shown without blocking the main loop; the
// answer goes back when the user has chosen.
#include <gtk/gtk.h>

#include <cctype>

#include "shell/gtk_shell.hpp"

namespace tw::shell {

namespace {

// Shows a dialog and returns at once, leaving the request and its reply callback in a heap record
// that the response signal carries along. The request is copied because the caller's reference may
// be gone by the time the user answers. Each response handler turns the choice into JSON text,
// calls the reply, then frees the record and releases the dialog, so a handler must run no more
// than once per dialog. As with other GTK calls, this belongs on the main loop's thread.
struct Pending {
  DialogRequest request;
  std::function<void(Answer)> reply;
};

// File names need not be valid UTF-8. The replace handler swaps bad bytes for the replacement
// character, where the default would throw inside a signal handler.
std::string quote(const std::string& s) {
  return JsonValue(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  // Cancelling, closing and an accepted choice without a local file name all leave this null.
  // Otherwise the answer is an array for a multiple open and a single string in the other cases.
  std::string answer = "null";
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (p->request.kind == DialogRequest::Kind::Open && p->request.multiple) {
      JsonValue list = JsonValue::array();
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* f = files; f; f = f->next) {
        // The JSON value copies the string, so the name can be freed at once; `g_slist_free` below
        // releases only the list links.
        list.push_back(static_cast<char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
      answer = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else if (char* name = gtk_file_chooser_get_filename(chooser)) {
      answer = quote(name);
      g_free(name);
    }
  }
  p->reply({true, answer});
  delete p;
  // Drops the reference obtained when the dialog was created; a native dialog is no widget and is
  // not destroyed like one.
  g_object_unref(dialog);
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  // The accepting button sends YES for Ask and OK for the other kinds. Closing the window sends
  // neither, so Ask and Confirm then answer false.
  bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES || response == GTK_RESPONSE_ACCEPT;
  p->reply({true, p->request.kind == DialogRequest::Kind::Message ? "null" : (yes ? "true" : "false")});
  delete p;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void show_native_dialog(GtkWindow* parent, const DialogRequest& request, std::function<void(Answer)> reply) {
  auto* p = new Pending{request, std::move(reply)};
  using K = DialogRequest::Kind;
  if (request.kind == K::Open || request.kind == K::Save) {
    GtkFileChooserAction action = request.kind == K::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : request.directory     ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = request.title.empty() ? (request.kind == K::Save ? "Save" : "Open") : request.title;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), parent, action, request.ok_label.empty() ? nullptr : request.ok_label.c_str(),
        request.cancel_label.empty() ? nullptr : request.cancel_label.c_str());
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Save never allows several files, even when the request asks for them.
    gtk_file_chooser_set_select_multiple(chooser, request.kind == K::Open && request.multiple);
    if (request.kind == K::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.default_path.empty()) {
      if (g_file_test(request.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, request.default_path.c_str());
      } else if (request.kind == K::Save) {
        // For "/tmp/report.sql" the folder is "/tmp" and the suggested name "report.sql". The file
        // need not exist yet, and a missing folder is skipped while the name is still offered.
        // Both strings are ours to free.
        char* dir = g_path_get_dirname(request.default_path.c_str());
        char* base = g_path_get_basename(request.default_path.c_str());
        if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
        gtk_file_chooser_set_current_name(chooser, base);
        g_free(dir);
        g_free(base);
      } else {
        gtk_file_chooser_set_filename(chooser, request.default_path.c_str());
      }
    }
    for (const auto& f : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) {
        // Handled apart because "*.*" would leave out names without a dot.
        if (ext == "*") {
          gtk_file_filter_add_pattern(filter, "*");
          continue;
        }
        gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        // Patterns are case-sensitive, so "csv" is added as both "*.csv" and "*.CSV".
        gtk_file_filter_add_pattern(filter, ("*." + upper(ext)).c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating ref
    }
    // Connected before the dialog is shown, so no response can be missed; from here on the handler
    // owns `p`.
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), p);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return;
  }

  // An error or warning level decides the icon for every kind; with another level, Message shows
  // information and the rest a question.
  GtkMessageType type = request.level == "error"     ? GTK_MESSAGE_ERROR
                        : request.level == "warning" ? GTK_MESSAGE_WARNING
                        : request.kind == K::Message ? GTK_MESSAGE_INFO
                                                     : GTK_MESSAGE_QUESTION;
  // The message goes in as an argument to "%s", so a percent sign in it is shown literally and not
  // taken as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_MODAL),
                             type, GTK_BUTTONS_NONE, "%s", request.message.c_str());
  if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  if (request.kind == K::Message) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.empty() ? "OK" : request.ok_label.c_str(),
                          GTK_RESPONSE_OK);
  } else {
    // Ask and Confirm differ only in default labels and response codes; both end up as true or
    // false in `on_message_response`.
    bool ask = request.kind == K::Ask;
    gtk_dialog_add_button(GTK_DIALOG(dialog),
                          request.cancel_label.empty() ? (ask ? "No" : "Cancel") : request.cancel_label.c_str(),
                          ask ? GTK_RESPONSE_NO : GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog),
                          request.ok_label.empty() ? (ask ? "Yes" : "OK") : request.ok_label.c_str(),
                          ask ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), p);
  gtk_widget_show_all(dialog);
}

}  // namespace tw::shell
