// A small C++ face of libpq: one connection, statements with text
// parameters, results read as text, and errors that tell a lost connection
// (worth trying again) from a refused statement (not).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace tavrel::farm {

class PgError : public std::runtime_error {
  public:
    PgError(const std::string& message, bool connection_lost, std::string sql_state = {})
        : std::runtime_error(message),
          connection_lost_(connection_lost),
          sql_state_(std::move(sql_state)) {}
    // The server could not be reached or the connection broke: the same
    // work may succeed once it is back.
    bool connection_lost() const { return connection_lost_; }
    const std::string& sql_state() const { return sql_state_; }

  private:
    bool connection_lost_;
    std::string sql_state_;
};

// A statement's rows, as text (SQL NULL is an empty optional).
class PgResult {
  public:
    PgResult() = default;
    explicit PgResult(pg_result* result);
    PgResult(PgResult&& other) noexcept;
    PgResult& operator=(PgResult&& other) noexcept;
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;
    ~PgResult();

    int rows() const;
    int columns() const;
    std::optional<std::string> get(int row, int column) const;
    // The text of a non-NULL cell ("" for NULL).
    std::string text(int row, int column) const;
    long long number(int row, int column) const;  // 0 for NULL
    int column(const char* name) const;           // -1 when absent
    std::string text(int row, const char* name) const { return text(row, column(name)); }
    long long number(int row, const char* name) const { return number(row, column(name)); }
    std::optional<std::string> get(int row, const char* name) const {
        return get(row, column(name));
    }
    // Rows changed by an UPDATE, INSERT or DELETE.
    long long affected() const;

  private:
    pg_result* result_ = nullptr;
};

using PgParams = std::vector<std::optional<std::string>>;

class PgConnection {
  public:
    // Connects to `url` (a libpq connection string or URI); throws PgError.
    // The password comes from libpq's own sources (PGPASSWORD, the password
    // file), never from the program's arguments.
    explicit PgConnection(const std::string& url);
    PgConnection(PgConnection&&) = delete;
    ~PgConnection();

    // Runs one statement (text parameters $1, $2, ...); throws PgError.
    PgResult exec(const std::string& sql, const PgParams& params = {});
    // Statements without parameters, several at once (schema scripts).
    void exec_script(const std::string& sql);
    // Several statements in one round trip; the last one's rows. The first
    // that fails throws, and the rest do not run.
    PgResult exec_batch(const std::string& sql);
    // A statement prepared once per connection under `name` (so the server
    // plans it once), then run with text parameters; also reachable from SQL
    // as EXECUTE name(...). Throws PgError.
    PgResult exec_prepared(const std::string& name, const std::string& sql,
                           const PgParams& params = {});
    void prepare(const std::string& name, const std::string& sql, int parameters);
    // `text` as an SQL string literal, quoted and escaped for this server.
    std::string literal(const std::string& text);
    bool ok() const;

  private:
    [[noreturn]] void fail(const std::string& what, pg_result* result);
    pg_conn* conn_ = nullptr;
    std::vector<std::string> prepared_;
};

// Connection text for messages: the password, if any, replaced by "***".
std::string redact_url(const std::string& url);
// Whether the connection text carries a password itself, as libpq reads it:
// "user:secret@", a "password" key in the keyword form or among a URI's
// parameters, percent-encoded or not.
bool url_has_password(const std::string& url);
// Why libpq cannot read `url` as a connection text (its own words), or
// nothing when it can. Nothing is connected.
std::optional<std::string> url_syntax_problem(const std::string& url);

}  // namespace tavrel::farm
