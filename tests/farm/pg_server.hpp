// A throwaway PostgreSQL server for one test program, started by
// scripts/pg-throwaway.sh (a cluster in a temporary folder on 127.0.0.1, on
// a free port, password authentication) and stopped when the program ends.
// Each test takes a database of its own.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/wait.h>

#include "pg.hpp"

namespace tavrel::farm::testing {

inline std::string run_command(const std::string& command, int* status = nullptr) {
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), buf.size(), pipe)) out += buf.data();
    const int rc = ::pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

class PgServer {
  public:
    static PgServer& get() {
        static PgServer server;
        return server;
    }

    void start() {
        if (!url_.empty()) return;
        char folder[] = "/tmp/tavrel-farm-pg-XXXXXX";
        if (!::mkdtemp(folder)) throw std::runtime_error("mkdtemp failed");
        dir_ = folder;
        int status = 0;
        std::string url = run_command(script() + " start " + dir_, &status);
        while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
        if (status != 0 || url.empty())
            throw std::runtime_error("the test server did not start: " + url);
        url_ = url;
        std::string password = run_command("cat " + dir_ + "/password");
        while (!password.empty() && password.back() == '\n') password.pop_back();
        // As a user would give it: libpq reads it, nobody sees it.
        ::setenv("PGPASSWORD", password.c_str(), 1);
    }

    void restart() {
        int status = 0;
        run_command(script() + " restart " + dir_, &status);
        if (status != 0) throw std::runtime_error("the test server did not restart");
    }

    void stop() {
        if (dir_.empty()) return;
        run_command(script() + " stop " + dir_);
        dir_.clear();
        url_.clear();
    }

    const std::string& url() const { return url_; }

    // A fresh database on the server; its URL.
    std::string database(const std::string& name) {
        PgConnection admin(url_);
        admin.exec_script("DROP DATABASE IF EXISTS " + name);
        admin.exec_script("CREATE DATABASE " + name);
        return url_.substr(0, url_.rfind('/') + 1) + name;
    }

  private:
    static std::string script() { return TAVREL_PG_THROWAWAY; }
    std::string dir_, url_;
};

}  // namespace tavrel::farm::testing
