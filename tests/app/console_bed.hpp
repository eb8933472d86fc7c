// The console of unattended runs (HeadlessRun) on the editor simulator, as
// the tests of the console (headless_run_test.cpp) and of batch trust
// (batch_trust_test.cpp) set it up; no window.
#pragma once

#include <QCoreApplication>
#include <QtTest/QtTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "headless_run.hpp"
#include "sim_folders.hpp"

namespace tavrel::testing {

struct ConsoleBed : SimFolders {
    std::shared_ptr<ConsolePrompts> prompts = std::make_shared<ConsolePrompts>();
    std::unique_ptr<HeadlessRun> run;

    using SimFolders::SimFolders;

    // The console with the bed's folders unless `start` names others (or
    // `bed_folders` is false: then the saved settings and run decide).
    HeadlessRun& make(StartOptions start = {}, std::optional<QStringList> selection = {},
                      bool bed_folders = true) {
        make_simulator();
        HeadlessOptions options;
        options.config_dir = config;
        options.prompts = prompts;
        options.platform = platform;
        options.automation = simulator->automation();
        options.clock = clock;
        options.echo = false;
        options.selection = std::move(selection);
        start.headless = true;
        start.simulator = true;
        if (!start.drafts && bed_folders) start.drafts = from_path(drafts);
        if (!start.export_folder && bed_folders) start.export_folder = from_path(output);
        if (!start.jianying) start.jianying = from_path(exe);
        run = std::make_unique<HeadlessRun>(start, options);
        run->drafts_root_used = [this](const std::filesystem::path& r) { simulator->set_drafts_root(r); };
        return *run;
    }
    int run_to_end() {
        run->start();
        pump_until([&] { return run->exit_code() != -1; });
        return run->exit_code();
    }
    bool logged(const QString& prefix) const {
        const QStringList m = run->messages();
        return std::any_of(m.begin(), m.end(),
                           [&](const QString& l) { return l.startsWith(prefix); });
    }
};

inline std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace tavrel::testing
