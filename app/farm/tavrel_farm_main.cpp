// tavrel-farm: the export farm's command-line program (see farm_cli.hpp).
#include <QCoreApplication>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "farm_cli.hpp"

namespace {

volatile std::sig_atomic_t interrupted = 0;
void on_interrupt(int) { interrupted = 1; }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    tavrel::farm::FarmCliIo io;
    io.out = [](const std::string& s) {
        std::fputs(s.c_str(), stdout);
        std::fflush(stdout);
    };
    io.err = [](const std::string& s) {
        std::fputs(s.c_str(), stderr);
        std::fflush(stderr);
    };
    io.wait = [](double seconds) {
        for (double waited = 0; waited < seconds; waited += 0.1) {
            if (interrupted) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return !interrupted;
    };
    return tavrel::farm::farm_cli(arguments, io);
}
