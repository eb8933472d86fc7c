// System-independent helpers of the platform layer.
#include "kestrum/automation/platform.hpp"

namespace kestrum::automation {

// Offers process queries, command helpers and path conversion on top of the Platform interface.
// ComScope pairs COM setup with its teardown and needs the platform to outlive it. The query
// helpers turn exceptions from the platform into a fallback answer, whereas end_process and
// power_off report failure by throwing.
ComScope::ComScope(Platform& platform) : platform_(platform), ok_(platform.com_initialize()) {}

ComScope::~ComScope() {
    // Teardown is owed only for a setup that succeeded; an extra call would upset the balance for
    // other users of COM on the thread.
    if (ok_) platform_.com_uninitialize();
}

void Platform::end_process(const std::string& image_name) {
    // /IM selects by image name, so every process with that name is a target, and /F ends them
    // without asking. Exceptions from run_command, such as a timeout after 10 s, pass through to
    // the caller.
    const CommandResult result =
        run_command("taskkill", {"/F", "/IM", image_name}, std::chrono::seconds(10));
    if (result.exit_code != 0)
        throw PlatformError("taskkill " + image_name + " failed: " + result.output);
}

void Platform::power_off(PowerAction) {
    throw PlatformError("this system cannot be shut down or put to sleep by the tool");
}

// Tries the process list first and runs tasklist only if the list throws. Names are compared
// exactly, including case.
bool is_process_running(Platform& platform, std::string_view image_name,
                        Clock::duration tasklist_timeout) {
    try {
        for (const ProcessInfo& process : platform.list_processes()) {
            if (process.image_name == image_name) return true;
        }
        return false;
    } catch (const std::exception&) {
        // The list cannot be read: ask tasklist instead.
    }
    try {
        CommandResult result = platform.run_command(
            "tasklist", {"/FI", "IMAGENAME eq " + std::string(image_name)}, tasklist_timeout);
        // The filter narrows the listing to this image, so finding the name in the text is taken
        // as a sign that it runs.
        return result.output.find(image_name) != std::string::npos;
    } catch (const std::exception&) {
        return true;  // cannot tell: count it as running
    }
}

// An empty result means either no such process or an unreadable list. is_process_running differs
// here: it answers true when it cannot tell.
std::vector<std::uint32_t> process_ids(Platform& platform, std::string_view image_name) {
    std::vector<std::uint32_t> out;
    try {
        for (const ProcessInfo& process : platform.list_processes())
            if (process.image_name == image_name) out.push_back(process.pid);
    } catch (const std::exception&) {
    }
    return out;
}

namespace {

std::string trim(std::string_view text) {
    const char* space = " \t\r\n\f\v";
    auto first = text.find_first_not_of(space);
    // Blank text has no first character to keep; returning here also keeps npos out of the length
    // calculation below.
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// Failure to run, a non-zero exit code and blank output all give nullopt. When several locations
// are printed, the first one is returned, and trim removes the carriage return left by a CRLF line
// end.
std::optional<std::string> where_first_line(Platform& platform, const std::string& program,
                                            Clock::duration timeout) {
    CommandResult result;
    try {
        result = platform.run_command("where", {program}, timeout);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (result.exit_code != 0 || trim(result.output).empty()) return std::nullopt;
    std::string_view output = result.output;
    // Only the first line counts; a blank first line gives no result.
    std::string first = trim(output.substr(0, output.find('\n')));
    if (first.empty()) return std::nullopt;
    return first;
}

std::filesystem::path path_from_utf8(std::string_view text) {
    // Going through u8string tells the path that the bytes are UTF-8. A plain char string would be
    // read in the active code page on Windows.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace kestrum::automation
