/*
 * Answers the program's prompts without a user. Messages and questions pass through say, which
 * writes to stderr first and then to the log callback; warnings and errors also raise a counter. A
 * question is reported and then refused, while the choosers return nothing without a line.
 */
#include "console_prompts.hpp"

#include <cstdio>

namespace tavrel {

void ConsolePrompts::say(const QString& kind, const QString& title, const QString& text) {
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fputs(QStringLiteral("tavrel: %1: %2\n").arg(title, flat).toUtf8().constData(), stderr);
    std::fflush(stderr);
    // The callback may still be unset, and calling an empty std::function would throw.
    if (log) log(QStringLiteral("%1：%2").arg(title, flat), kind);
}

void ConsolePrompts::info(const QString& title, const QString& text) {
    say(QStringLiteral("info"), title, text);
}

void ConsolePrompts::warning(const QString& title, const QString& text) {
    ++errors;
    say(QStringLiteral("warning"), title, text);
}

void ConsolePrompts::error(const QString& title, const QString& text) {
    ++errors;
    say(QStringLiteral("error"), title, text);
}

bool ConsolePrompts::ask_yes_no(const QString& title, const QString& text) {
    say(QStringLiteral("info"), title, text + QStringLiteral(" → 否（无人值守）"));
    return false;
}

std::optional<QString> ConsolePrompts::choose_folder(const QString&) {
    return std::nullopt;
}

std::optional<QString> ConsolePrompts::choose_file(const QString&, const QStringList&) {
    return std::nullopt;
}

}  // namespace tavrel
