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
class FakePlatform : public LocatorPlatform {
  public:
    std::set<std::string> existing;
    std::map<std::string, std::string> environment;
    CommandResult where_result;                     // not run by default
    std::map<std::string, RegistryValue> registry;  // key → value of "Path"
    std::optional<std::string> start_failure;
    std::vector<std::string> calls;
    std::vector<std::string> started;

    bool exists(const std::string& path) override {
        calls.push_back("exists " + path);
        return existing.count(path) > 0;
    }
    std::optional<std::string> getenv(const std::string& name) override {
        auto it = environment.find(name);
        if (it == environment.end()) return std::nullopt;
        return it->second;
    }
    CommandResult run_command(const std::string& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds timeout) override {
        std::string call = "run " + program;
        for (const auto& a : args) call += " " + a;
        call += " timeout=" + std::to_string(timeout.count());
        calls.push_back(call);
        return where_result;
    }
    RegistryValue read_local_machine(const std::string& key, const std::string& name) override {
        calls.push_back("registry " + key + " " + name);
        auto it = registry.find(key);
        return it == registry.end() ? RegistryValue{} : it->second;
    }
    void start_process(const std::string& path) override {
        calls.push_back("start " + path);
        if (start_failure) throw std::runtime_error(*start_failure);
        started.push_back(path);
    }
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
        options.automation_available = automation;
        options.automation_missing = QStringLiteral("缺少剪映自动化组件");
        app = std::make_unique<MainApp>(options);
        return *app;
    }
};

}  // namespace tavrel::testing
