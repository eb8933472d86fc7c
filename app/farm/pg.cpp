#include "pg.hpp"

#include <libpq-fe.h>

#include <cstdlib>
#include <regex>

namespace tavrel::farm {

namespace {

// Connection states with these SQLSTATE classes are worth another try:
// 08 connection exception, 57P01-57P03 the server shutting down or starting.
bool transient_state(const std::string& state) {
    return state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02" || state == "57P03";
}

std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

PgResult::PgResult(pg_result* result) : result_(result) {}
PgResult::PgResult(PgResult&& other) noexcept : result_(other.result_) {
    other.result_ = nullptr;
}
PgResult& PgResult::operator=(PgResult&& other) noexcept {
    if (this != &other) {
        if (result_) PQclear(result_);
        result_ = other.result_;
        other.result_ = nullptr;
    }
    return *this;
}
PgResult::~PgResult() {
    if (result_) PQclear(result_);
}

int PgResult::rows() const {
    return result_ ? PQntuples(result_) : 0;
}
int PgResult::columns() const {
    return result_ ? PQnfields(result_) : 0;
}

std::optional<std::string> PgResult::get(int row, int column) const {
    if (!result_ || row < 0 || row >= rows() || column < 0 || column >= columns())
        return std::nullopt;
    if (PQgetisnull(result_, row, column)) return std::nullopt;
    return std::string(PQgetvalue(result_, row, column),
                       static_cast<std::size_t>(PQgetlength(result_, row, column)));
}

std::string PgResult::text(int row, int column) const {
    return get(row, column).value_or("");
}

long long PgResult::number(int row, int column) const {
    const std::optional<std::string> v = get(row, column);
    return v && !v->empty() ? std::strtoll(v->c_str(), nullptr, 10) : 0;
}

int PgResult::column(const char* name) const {
    return result_ ? PQfnumber(result_, name) : -1;
}

long long PgResult::affected() const {
    const char* n = result_ ? PQcmdTuples(result_) : nullptr;
    return n && *n ? std::strtoll(n, nullptr, 10) : 0;
}

PgConnection::PgConnection(const std::string& url) {
    conn_ = PQconnectdb(url.c_str());
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        const std::string why = conn_ ? trimmed(PQerrorMessage(conn_)) : "out of memory";
        if (conn_) PQfinish(conn_);
        conn_ = nullptr;
        // A bad connection text or a refused login does not heal by waiting;
        // a server that is not there (yet) may.
        const bool lasting = why.find("invalid") != std::string::npos ||
                             why.find("authentication failed") != std::string::npos ||
                             why.find("does not exist") != std::string::npos ||
                             why.find("no password supplied") != std::string::npos;
        throw PgError("无法连接队列数据库 " + redact_url(url) + "：" + why, !lasting);
    }
    // The server's notices ("... does not exist, skipping") are not the
    // user's business.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
}

PgConnection::~PgConnection() {
    if (conn_) PQfinish(conn_);
}

bool PgConnection::ok() const {
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

void PgConnection::fail(const std::string& what, pg_result* result) {
    std::string state;
    if (result) {
        const char* s = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        if (s) state = s;
    }
    std::string message = trimmed(result ? PQresultErrorMessage(result) : nullptr);
    if (message.empty()) message = trimmed(PQerrorMessage(conn_));
    if (result) PQclear(result);
    const bool lost = PQstatus(conn_) != CONNECTION_OK || transient_state(state);
    throw PgError(what + "：" + message, lost, state);
}

PgResult PgConnection::exec(const std::string& sql, const PgParams& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    pg_result* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail("队列数据库出错", r);
    return PgResult(r);
}

void PgConnection::exec_script(const std::string& sql) {
    pg_result* r = PQexec(conn_, sql.c_str());
    const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail("队列数据库出错", r);
    PQclear(r);
}

namespace {

// The connection text's options as libpq reads them (keys and values
// decoded), or nothing with libpq's reason in `why`.
std::optional<std::vector<std::pair<std::string, std::string>>> parsed_options(
    const std::string& url, std::string* why) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    if (!options) {
        if (why) *why = error ? trimmed(error) : std::string("out of memory");
        if (error) PQfreemem(error);
        return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (o->val) out.emplace_back(o->keyword, o->val);
    PQconninfoFree(options);
    return out;
}

std::optional<std::string> parsed_password(const std::string& url) {
    const auto options = parsed_options(url, nullptr);
    if (!options) return std::nullopt;
    for (const auto& [key, value] : *options)
        if (key == "password" && !value.empty()) return value;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> url_syntax_problem(const std::string& url) {
    std::string why;
    if (!parsed_options(url, &why)) return why;
    return std::nullopt;
}

PgResult PgConnection::exec_batch(const std::string& sql) {
    pg_result* r = PQexec(conn_, sql.c_str());
    const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail("队列数据库出错", r);
    return PgResult(r);
}

void PgConnection::prepare(const std::string& name, const std::string& sql, int parameters) {
    for (const std::string& p : prepared_)
        if (p == name) return;
    pg_result* r = PQprepare(conn_, name.c_str(), sql.c_str(), parameters, nullptr);
    const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK) fail("队列数据库出错", r);
    PQclear(r);
    prepared_.push_back(name);
}

PgResult PgConnection::exec_prepared(const std::string& name, const std::string& sql,
                                     const PgParams& params) {
    prepare(name, sql, static_cast<int>(params.size()));
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    pg_result* r = PQexecPrepared(conn_, name.c_str(), static_cast<int>(values.size()),
                                  values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail("队列数据库出错", r);
    return PgResult(r);
}

std::string PgConnection::literal(const std::string& text) {
    char* quoted = PQescapeLiteral(conn_, text.c_str(), text.size());
    if (!quoted) fail("队列数据库出错", nullptr);
    std::string out(quoted);
    PQfreemem(quoted);
    return out;
}

std::string redact_url(const std::string& url) {
    // URI form: scheme://user:secret@host → scheme://user:***@host
    static const std::regex uri(R"(^([a-zA-Z][a-zA-Z0-9+.-]*://[^:/@?]*):[^@/?]*@)");
    std::string out = std::regex_replace(url, uri, "$1:***@");
    // Keyword form and URI parameters: password=secret
    static const std::regex keyword(R"((^|[\s?&])password\s*=\s*('(?:[^'\\]|\\.)*'|[^\s&]*))",
                                    std::regex::icase);
    out = std::regex_replace(out, keyword, "$1password=***");
    // A password the patterns above do not see (a percent-encoded key): the
    // options libpq reads, written again without it.
    if (out == url && parsed_password(url)) {
        const auto options = parsed_options(url, nullptr);
        std::string rebuilt;
        for (const auto& [key, value] : *options) {
            if (!rebuilt.empty()) rebuilt += ' ';
            rebuilt += key + "=" + (key == "password" ? std::string("***") : value);
        }
        return rebuilt;
    }
    return out;
}

bool url_has_password(const std::string& url) {
    return parsed_password(url).has_value() || redact_url(url) != url;
}

}  // namespace tavrel::farm
