// Stand-ins for the user and the operating system, shared by Tavrel's tests.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "main_app.hpp"

// Compares two JSON values and shows both on failure. QCOMPARE itself does not
// compile for them when windows.h is in: Qt's test for a QDebug operator
// looks into nlohmann-json's conversions, which meet Windows' incomplete types.
#define COMPARE_JSON(actual, expected)                                                  \
    do {                                                                               \
        const ::tavrel::Json actual_json_ = (actual);                                  \
        const ::tavrel::Json expected_json_ = (expected);                              \
        QVERIFY2(actual_json_ == expected_json_,                                       \
                 (actual_json_.dump() + " is not " + expected_json_.dump()).c_str()); \
    } while (false)

namespace tavrel::testing {

// Records every box and answers questions and choosers from scripts.
class FakePrompts : public UiPrompts {
  public:
    struct Box {
        QString kind;  // "info", "warning", "error" or "question"
        QString title;
        QString text;
    };
    std::vector<Box> boxes;
    std::deque<bool> answers;                    // for ask_yes_no
    std::deque<std::optional<QString>> choices;  // for both choosers
    std::vector<std::pair<QString, QStringList>> chooser_calls;

    void info(const QString& t, const QString& x) override { boxes.push_back({"info", t, x}); }
    void warning(const QString& t, const QString& x) override {
        boxes.push_back({"warning", t, x});
    }
    void error(const QString& t, const QString& x) override { boxes.push_back({"error", t, x}); }
    bool ask_yes_no(const QString& t, const QString& x) override {
        boxes.push_back({"question", t, x});
        if (answers.empty()) throw std::logic_error("unexpected question: " + x.toStdString());
        bool a = answers.front();
        answers.pop_front();
        return a;
    }
    std::optional<QString> choose_folder(const QString& title) override {
        chooser_calls.push_back({title, {}});
        return next_choice();
    }
    std::optional<QString> choose_file(const QString& title, const QStringList& filters) override {
        chooser_calls.push_back({title, filters});
        return next_choice();
    }

  private:
    std::optional<QString> next_choice() {
        if (choices.empty()) throw std::logic_error("unexpected chooser");
        auto c = choices.front();
        choices.pop_front();
        return c;
    }
};

// An operating system made of tables: existing paths, variables, the output
// of `where`, registry values. Records what was asked, in order.
class FakePlatform : public kestrum::automation::Platform {
  public:
    using CommandResult = kestrum::automation::CommandResult;
    std::set<std::string> existing;
    std::map<std::string, std::string> environment;
    std::optional<CommandResult> where_result;  // nothing: `where` cannot be run
    bool where_times_out = false;
    // key → value of "Path"; a key listed in registry_failures throws instead.
    std::map<std::string, std::string> registry;
    std::set<std::string> registry_failures;
    std::optional<std::string> start_failure;
    bool ui_automation = false;
    std::vector<std::string> calls;
    std::vector<std::string> started;

    bool exists(const QString& path) {
        calls.push_back("exists " + path.toStdString());
        return existing.count(path.toStdString()) > 0;
    }
    PathExists exists_function() {
        return [this](const QString& path) { return exists(path); };
    }

    std::vector<kestrum::automation::ProcessInfo> list_processes() override { return {}; }
    CommandResult run_command(const std::string& program, const std::vector<std::string>& args,
                              kestrum::Clock::duration timeout) override {
        std::string call = "run " + program;
        for (const auto& a : args) call += " " + a;
        call +=
            " timeout=" +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
        calls.push_back(call);
        if (where_times_out) throw kestrum::automation::CommandTimeout("timed out");
        if (!where_result) throw kestrum::automation::PlatformError("cannot start " + program);
        return *where_result;
    }
    std::optional<std::string> read_registry_string(kestrum::automation::RegistryRoot root,
                                                    const std::string& key,
                                                    const std::string& name) override {
        calls.push_back(
            std::string("registry ") +
            (root == kestrum::automation::RegistryRoot::local_machine ? "HKLM " : "HKCU ") + key +
            " " + name);
        if (registry_failures.count(key)) throw kestrum::automation::PlatformError("access denied");
        auto it = registry.find(key);
        if (it == registry.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> environment_variable(const std::string& name) override {
        auto it = environment.find(name);
        if (it == environment.end()) return std::nullopt;
        return it->second;
    }
    void start_process(const std::filesystem::path& executable,
                       const std::vector<std::string>&) override {
        calls.push_back("start " + kestrum::automation::path_to_utf8(executable));
        if (start_failure) throw kestrum::automation::PlatformError(*start_failure);
        started.push_back(kestrum::automation::path_to_utf8(executable));
    }
    bool com_initialize() override { return true; }
    void com_uninitialize() override {}
    bool has_ui_automation() const override { return ui_automation; }
};

// The lines of the log view.
inline QStringList log_lines(const MainApp& app) {
    QStringList lines = app.log_text->toPlainText().split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// The messages of the log lines, without their time prefix "HH:MM:SS | ".
inline QStringList log_messages(const MainApp& app) {
    QStringList out;
    for (const QString& line : log_lines(app)) {
        out << (line.size() > 11 && line.mid(8, 3) == QLatin1String(" | ") ? line.mid(11) : line);
    }
    return out;
}

// A window on a fresh configuration folder with scripted prompts and platform.
struct AppFixture {
    QTemporaryDir dir;
    std::shared_ptr<FakePrompts> prompts = std::make_shared<FakePrompts>();
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    std::unique_ptr<MainApp> app;

    std::filesystem::path config_dir() const {
        return std::filesystem::path(dir.path().toStdString()) / "config";
    }

    MainApp& make(bool automation = true) {
        std::filesystem::create_directories(config_dir());
        MainAppOptions options;
        options.config_dir = config_dir();
        options.prompts = prompts;
        options.platform = platform;
        options.path_exists = platform->exists_function();
        options.editor_simulator = automation;
        app = std::make_unique<MainApp>(options);
        return *app;
    }
};

}  // namespace tavrel::testing
