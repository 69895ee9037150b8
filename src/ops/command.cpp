/*
 * Runs one maintenance command and turns its result into printed text and an exit status. The
 * command name is checked before the configuration is loaded; localData then yields the data's
 * location or an error, and the matching branch calls takeBackup, restoreBackup or checkData.
 * Errors and the usage text go to stderr, results to stdout.
 */
#include "ops/command.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "ops/backup.hpp"
#include "ops/check.hpp"
#include "ops/restore.hpp"

namespace wl::ops {
namespace {

constexpr const char* kUsage =
    "usage: wandeloom                       run the server\n"
    "       wandeloom backup DIR            copy the data directory into DIR (the server may run)\n"
    "       wandeloom restore DIR           restore the backup in DIR (the server must be stopped)\n"
    "       wandeloom check [--fix-orphans] check the database and the media files\n";

// Either part of an error may be empty; the separator is printed only when both are there.
int failed(const Error& e) {
  std::fprintf(stderr, "%s%s%s\n", e.message.c_str(), e.cause.empty() || e.message.empty() ? "" : ": ",
               e.cause.c_str());
  return 1;
}

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

void printList(const char* title, const std::vector<std::string>& items) {
  std::printf("%s: %zu\n", title, items.size());
  for (const auto& i : items) std::printf("  %s\n", i.c_str());
}

}  // namespace

int runCommand(int argc, char** argv) {
  // Drops the program name. The caller must pass at least one argument after it, since args[0] is
  // read without a test.
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string& command = args[0];
  if (command != "backup" && command != "restore" && command != "check") return usage();
  const Config cfg = Load();
  auto data = localData(cfg.DatabaseURL, cfg.DataDir, !cfg.S3AccessKey.empty(), command);
  if (!data) return failed(data.error());

  if (command == "backup") {
    if (args.size() != 2) return usage();
    auto r = takeBackup(*data, args[1]);
    if (!r) return failed(r.error());
    std::printf("backup written to %s: %zu files, %llu bytes\n", args[1].c_str(), r->files,
                static_cast<unsigned long long>(r->bytes));
    return 0;
  }
  if (command == "restore") {
    if (args.size() != 2) return usage();
    auto r = restoreBackup(*data, args[1]);
    if (!r) return failed(r.error());
    std::printf("restored %zu files into %s; the replaced data waits in %s until the server has started once\n",
                r->files, data->dataDir.c_str(), r->aside.c_str());
    return 0;
  }
  const bool fix = args.size() == 2 && args[1] == "--fix-orphans";
  // A mistyped option gives the usage text instead of running a plain check.
  if (args.size() > 2 || (args.size() == 2 && !fix)) return usage();
  auto r = checkData(*data, fix);
  if (!r) return failed(r.error());
  printList("integrity", r->integrity);
  printList("rows naming missing media", r->missing);
  printList(fix ? "orphaned media files (removed)" : "orphaned media files (remove with --fix-orphans)", r->orphans);
  // Orphans that were all removed count as clean, so --fix-orphans can still give 0; without it a
  // single orphan gives 1.
  return r->clean() ? 0 : 1;
}

}  // namespace wl::ops
