// The import and export commands. They read and check their arguments,
// refuse a request that must not start (an unknown format, a bad
// delimiter, a missing file) before anything runs or is created, and hand
// the work to src/io.
//
// Window addresses percent-encode every value, the connection id and the
// source type included, so no value can add a parameter to the address.
#include "commands/io_commands.hpp"

#include <atomic>
#include <map>
#include <set>

#include "commands/db_command_frame.hpp"
#include "db/common/value_kinds.hpp"
#include "db/db_manager.hpp"
#include "io/csv_reader.hpp"
#include "io/export_run.hpp"
#include "io/export_stash.hpp"
#include "io/import_run.hpp"
#include "io/io_error.hpp"
#include "io/workbook.hpp"
#include "models/export.hpp"
#include "models/import.hpp"
#include "models/import_progress.hpp"
#include "util/percent_encode.hpp"

namespace tw {

namespace {

using db_commands::DbArgs;

// Which windows may call the commands that read or write files the user
// names: the preview only from the import window, the export only from the
// export window. A page elsewhere (the main window, say) cannot use them to
// read or overwrite files.
const std::map<std::string, std::set<std::string>, std::less<>>& window_access() {
  static const std::map<std::string, std::set<std::string>, std::less<>> table{
      {"get_file_preview", {"import"}},
      {"perform_export", {"export"}},
  };
  return table;
}

void check_window(const CommandContext& ctx) {
  auto it = window_access().find(ctx.command());
  if (it == window_access().end() || it->second.count(ctx.window())) return;
  throw CommandError(ctx.command() + " not allowed on window `" + ctx.window() + "`");
}

void add_param(std::string& url, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  url += '&';
  url += key;
  url += '=';
  url += percent_encode(*value);
}

WindowOptions window(std::string label, std::string url, std::string title, double width) {
  WindowOptions o;
  o.label = std::move(label);
  o.url = std::move(url);
  o.title = std::move(title);
  o.width = width;
  o.height = 700;
  o.resizable = true;
  return o;
}

// Opens the export window, or, when it is open already, hands it the new
// address (it focuses itself and loads that source).
std::string open_export_window(CommandContext& ctx, const std::string& url) {
  auto err = ctx.app().shell().open_window(window("export", url, "Export Data", 800));
  if (!err) return "null";
  if (err->find("already exists") == std::string::npos) throw CommandError(*err);
  json::Value payload = json::Value::object();
  payload["url"] = url;
  ctx.app().emit(kExportSourceEvent, json::write_compact(payload));
  return "null";
}

std::shared_ptr<io::ExportStash> stash_of(CommandContext& ctx) { return ctx.state<io::ExportStash>("exportStash"); }

json::RawJsonArray rows_of_text(const std::string& text) {
  try {
    return json::raw_array_of_text(text);
  } catch (const json::JsonError& e) {
    throw CommandError("The rows of the result are not a JSON array: " + e.message());
  }
}

std::string next_run_id() {
  static std::atomic<std::uint64_t> n{0};
  return "import-" + std::to_string(++n);
}

void emit_progress(App& app, const std::string& payload) { app.emit(io::kImportProgressEvent, payload); }

std::string fatal_payload(const std::string& run_id, const std::string& text) {
  ImportProgress p;
  p.isFinished = true;
  p.message = "Error: " + text;
  p.logs = {"Fatal Error: " + text};
  return io::progress_payload(p, run_id, true);
}

// Starts an import run: the command-start event, then the run as a task of
// its own; answers the run id at once.
template <class Config, class Run>
std::string start_import(CommandContext& ctx, Config config, const char* first_message, Run run) {
  auto db = ctx.state<DbManager>("dbManager");
  io::check_import_request(config);
  std::string run_id = next_run_id();
  ImportProgress first;
  first.message = first_message;
  emit_progress(ctx.app(), io::progress_payload(first, run_id, false));
  App* app = &ctx.app();
  spawn([app, db, config = std::move(config), run_id, run](const CancelToken&) {
    try {
      auto driver = db->find(config.connectionId);
      if (!driver) throw DbError(std::string(kNotConnected));
      run(*driver, config, run_id, [app](const std::string& payload) { emit_progress(*app, payload); });
    } catch (const std::exception& e) {
      try {
        emit_progress(*app, fatal_payload(run_id, message_of(e)));
      } catch (...) {
      }
    }
  });
  return json::write_compact(json::Value(run_id));
}

// The columns are the header's names as the import reads them (two cells
// of one text, or an empty one, each get a name of their own), so the
// import window keys its mapping by them.
FilePreview preview(const std::string& path, const std::optional<std::string>& sheet_name,
                    const std::optional<std::string>& delimiter) {
  FilePreview p;
  std::string ext = io::file_extension(path);
  if (ext == "csv") {
    io::CsvReader reader(path, io::csv_delimiter(delimiter));
    std::vector<std::string> rec;
    if (reader.next(rec)) p.columns = io::header_names(rec);
    while (p.rows.size() < 10 && reader.next(rec)) p.rows.push_back(std::move(rec));
    return p;
  }
  if (!io::is_workbook_extension(ext)) throw io::IoError("Unsupported file format");
  auto wb = io::open_workbook(path, ext);
  p.sheets = wb->sheet_names();
  std::string sheet;
  if (sheet_name) {
    sheet = *sheet_name;
  } else {
    if (p.sheets->empty()) throw io::IoError("Workbook is empty");
    sheet = p.sheets->front();
  }
  bool first = true;
  // The reader stops after the eleven rows shown.
  wb->read_rows(sheet, [&](std::vector<io::Cell>& cells) {
    std::vector<std::string> texts = io::cell_texts(cells);
    if (first) {
      p.columns = io::header_names(texts);
      first = false;
    } else {
      p.rows.push_back(std::move(texts));
    }
    return p.rows.size() < 10;
  });
  return p;
}

}  // namespace

void register_io_commands(Dispatcher& d) {
  d.add("open_import", [](CommandContext& ctx) -> std::string {
    DbArgs args(ctx);
    auto id = args.arg<std::string>("connectionId");
    std::string url = "/import?connectionId=" + percent_encode(id);
    add_param(url, "catalog", args.opt<std::string>("catalog"));
    add_param(url, "schema", args.opt<std::string>("schema"));
    add_param(url, "tableName", args.opt<std::string>("tableName"));
    if (auto err = ctx.app().shell().open_window(window("import", url, "Import Data", 900))) throw CommandError(*err);
    return "null";
  });

  d.add("open_export", [](CommandContext& ctx) -> std::string {
    DbArgs args(ctx);
    auto id = args.arg<std::string>("connectionId");
    auto source_type = args.arg<std::string>("sourceType");
    std::string url = "/export?connectionId=" + percent_encode(id) + "&sourceType=" + percent_encode(source_type);
    add_param(url, "sourceName", args.opt<std::string>("sourceName"));
    add_param(url, "catalog", args.opt<std::string>("catalog"));
    add_param(url, "schema", args.opt<std::string>("schema"));
    add_param(url, "query", args.opt<std::string>("query"));
    add_param(url, "stashId", args.opt<std::string>("stashId"));
    if (args.opt<bool>("isCurrent").value_or(false)) url += "&isCurrent=true";
    return open_export_window(ctx, url);
  });

  d.add("open_export_multi", [](CommandContext& ctx) -> std::string {
    DbArgs args(ctx);
    auto id = args.arg<std::string>("connectionId");
    auto tables = args.arg<std::vector<std::string>>("sourceTables");
    std::string joined;
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if (i) joined += ',';
      joined += percent_encode(tables[i]);
    }
    std::string url = "/export?connectionId=" + percent_encode(id) + "&sourceType=multi&sourceTables=" + joined;
    add_param(url, "catalog", args.opt<std::string>("catalog"));
    add_param(url, "schema", args.opt<std::string>("schema"));
    return open_export_window(ctx, url);
  });

  d.add("get_file_preview", [](CommandContext& ctx) -> std::string {
    check_window(ctx);
    DbArgs args(ctx);
    auto path = args.arg<std::string>("path");
    auto sheet = args.opt<std::string>("sheetName");
    auto delimiter = args.opt<std::string>("delimiter");
    return json::write_compact(preview(path, sheet, delimiter));
  });

  d.add("perform_import", [](CommandContext& ctx) -> std::string {
    auto config = DbArgs(ctx).arg<ImportConfig>("config");
    return start_import(ctx, std::move(config), "Starting import...", io::import_data);
  });

  d.add("perform_multi_import", [](CommandContext& ctx) -> std::string {
    auto config = DbArgs(ctx).arg<MultiSheetImportConfig>("config");
    return start_import(ctx, std::move(config), "Starting multi-sheet import...", io::import_multi_sheet);
  });

  d.add("perform_export", [](CommandContext& ctx) -> std::string {
    check_window(ctx);
    DbArgs args(ctx);
    auto config = args.arg<ExportConfig>("config");
    auto stash_id = args.opt<std::string>("stashId");
    auto db = ctx.state<DbManager>("dbManager");
    (void)db_commands::live_driver(*db, config.connectionId);
    io::check_export_request(config);
    std::optional<QueryResult> stashed;
    if (config.sourceType == "current") {
      stashed = stash_of(ctx)->get(stash_id);
      if (!stashed) throw CommandError("No current result set found to export");
    }
    db_commands::DbTarget target{config.connectionId, std::nullopt, std::nullopt};
    db_commands::run_db_task(*db, target,
                             [config, stashed = std::move(stashed)](DbDriver& driver, const OpContext& op) {
                               io::export_data(driver, config, stashed, op);
                               return 0;
                             });
    return "null";
  });

  d.add("set_export_data", [](CommandContext& ctx) -> std::string {
    auto data = ctx.arg<QueryResult>("data");
    // The rows as the answer gave them, when the page kept their text: a
    // parsed JSON value holds -0 as 0 and every number as a double or a
    // 64-bit integer, so only the text keeps each value as the grid had it.
    if (auto text = ctx.opt<std::string>("rowsText")) data.rows = rows_of_text(*text);
    if (data.valueKinds) db::check_value_kinds(*data.valueKinds, data.columns.size(), data.rows.count);
    std::string id = stash_of(ctx)->put(std::move(data));
    return json::write_compact(json::Value(id));
  });

  d.add("get_stashed_export_info", [](CommandContext& ctx) -> std::string {
    auto id = ctx.opt<std::string>("stashId");
    auto columns = stash_of(ctx)->columns(id);
    if (!columns) return "null";
    return json::write_compact(json::Value(*columns));
  });
}

}  // namespace tw
