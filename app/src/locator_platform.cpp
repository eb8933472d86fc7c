/*
 * Answers a locator's questions about the machine through Qt and the standard library: paths,
 * environment variables, command output, registry values and launching a program. The calls share
 * no state, so they may come in any order. A failed lookup or command is reported in the returned
 * value, while a failed launch throws.
 */
#include "locator_platform.hpp"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "settings_file.hpp"

namespace tavrel {
namespace {

class SystemPlatform : public LocatorPlatform {
  public:
    // With the error_code overload, a path that cannot be examined gives false instead of
    // throwing.
    bool exists(const std::string& path) override {
        std::error_code ec;
        return std::filesystem::exists(to_path(QString::fromStdString(path)), ec);
    }

    // A variable set to nothing yields an empty string, not nullopt.
    std::optional<std::string> getenv(const std::string& name) override {
        if (!qEnvironmentVariableIsSet(name.c_str())) return std::nullopt;
        return qEnvironmentVariable(name.c_str()).toStdString();
    }

    CommandResult run_command(const std::string& program, const std::vector<std::string>& arguments,
                              std::chrono::milliseconds timeout) override {
        QStringList args;
        for (const auto& a : arguments) args << QString::fromStdString(a);
        QProcess process;
        process.start(QString::fromStdString(program), args);
        CommandResult result;
        if (!process.waitForStarted(static_cast<int>(timeout.count()))) return result;
        // Starting and finishing each get the full timeout: with 5000 ms, a call can take about 10
        // s, plus up to 1 s to reap the killed process.
        if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
            process.kill();
            process.waitForFinished(1000);
            return result;
        }
        // A crash leaves `ran` unset; a non-zero exit code still counts as a run.
        if (process.exitStatus() != QProcess::NormalExit) return result;
        result.ran = true;
        result.exit_code = process.exitCode();
        result.output = QString::fromLocal8Bit(process.readAllStandardOutput()).toStdString();
        return result;
    }

    RegistryValue read_local_machine(const std::string&, const std::string&) override {
        // No registry outside Windows: every key is absent.
        return {};
    }

    // Detached, so the program outlives the local QProcess.
    void start_process(const std::string& path) override {
        QString error;
        QProcess process;
        process.setProgram(QString::fromStdString(path));
        if (!process.startDetached()) {
            throw std::runtime_error(process.errorString().toStdString());
        }
    }
};

}  // namespace

std::shared_ptr<LocatorPlatform> make_system_platform() {
    return std::make_shared<SystemPlatform>();
}

}  // namespace tavrel
