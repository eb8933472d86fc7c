// The simulated editor's process among the system's: listing, starting and
// ending it, and its program's version.
#include "editor_simulator_impl.hpp"
#include "kestrum/util.hpp"

namespace kestrum::automation::sim {

namespace {

// A platform that adds the simulated editor's process to a real one.
class SimPlatform : public Platform {
  public:
    // The editor is held weakly, so a platform may outlive its simulator; the methods that concern
    // the editor lock the pointer first and turn to the base platform once it is gone.
    SimPlatform(std::weak_ptr<EditorSimulator::Impl> editor, std::shared_ptr<Platform> base)
        : editor_(std::move(editor)), base_(std::move(base)) {}

    std::vector<ProcessInfo> list_processes() override {
        bool editor_running = false;
        // This block ends before the base platform is asked, so the UI lock is not held during a
        // listing of the system's processes.
        if (auto editor = editor_.lock()) {
            Lock lock(sim_ui_mutex());
            if (editor->options.faults.process_list_unreadable)
                throw PlatformError("process list unavailable (simulated)");
            editor_running = editor->running;
        }
        std::vector<ProcessInfo> processes =
            base_ ? base_->list_processes() : std::vector<ProcessInfo>{};
        // Added after the base's own entries, which stay untouched, so a real process of the same
        // name is listed beside the simulated one.
        if (editor_running) processes.push_back({kEditorPid, "JianyingPro.exe"});
        return processes;
    }
    CommandResult run_command(const std::string& program, const std::vector<std::string>& arguments,
                              Clock::duration timeout) override {
        // Without a base platform actions such as this one throw, while the lookups below answer
        // with nothing.
        if (!base_) throw PlatformError("cannot run " + program);
        return base_->run_command(program, arguments, timeout);
    }
    std::optional<std::string> read_registry_string(RegistryRoot root, const std::string& key,
                                                    const std::string& value_name) override {
        return base_ ? base_->read_registry_string(root, key, value_name) : std::nullopt;
    }
    std::optional<std::string> environment_variable(const std::string& name) override {
        return base_ ? base_->environment_variable(name) : std::nullopt;
    }
    void start_process(const fs::path& executable,
                       const std::vector<std::string>& arguments) override {
        if (executable.filename() == "JianyingPro.exe") {
            std::error_code ec;
            // The file has to exist although it is never run for the simulated editor. With the
            // error code, a path that cannot be examined counts as missing instead of raising a
            // filesystem exception.
            if (!fs::is_regular_file(executable, ec))
                throw PlatformError("cannot start " + path_to_utf8(executable) + ": no such file");
            if (auto editor = editor_.lock()) {
                Lock lock(sim_ui_mutex());
                // Not immediate, unlike the launch in EditorSimulator's constructor and in
                // open_draft().
                editor->launch(false);
                return;
            }
        }
        if (!base_) throw PlatformError("cannot start " + path_to_utf8(executable));
        base_->start_process(executable, arguments);
    }
    std::optional<std::string> file_version(const fs::path& program) override {
        if (program.filename() == "JianyingPro.exe") {
            if (auto editor = editor_.lock()) {
                Lock lock(sim_ui_mutex());
                const std::string& version = editor->options.variant.version;
                // An empty version means that none is known; the base platform is not asked for
                // this program while the simulator lives.
                if (version.empty()) return std::nullopt;
                return version;
            }
        }
        return base_ ? base_->file_version(program) : std::nullopt;
    }
    // Without a base there is nothing to initialise, and success is reported so that callers carry
    // on.
    bool com_initialize() override { return base_ ? base_->com_initialize() : true; }
    void com_uninitialize() override {
        if (base_) base_->com_uninitialize();
    }
    // The simulator provides UI automation of its own.
    bool has_ui_automation() const override { return true; }
    // Ending the editor's process quits the simulated editor.
    void end_process(const std::string& image_name) override {
        // The name must match exactly, including case; any other spelling goes to the base
        // platform.
        if (image_name == "JianyingPro.exe") {
            if (auto editor = editor_.lock()) {
                Lock lock(sim_ui_mutex());
                editor->quit();
                // Returning here keeps the request from the base platform, so a real process of
                // this name is not ended along with the simulated one.
                return;
            }
        }
        if (!base_) throw PlatformError("cannot end " + image_name);
        base_->end_process(image_name);
    }

  private:
    std::weak_ptr<EditorSimulator::Impl> editor_;
    std::shared_ptr<Platform> base_;
};

}  // namespace

std::shared_ptr<Platform> EditorSimulator::platform(std::shared_ptr<Platform> base) {
    // The shared pointer turns into a weak one here, so the platform does not extend the editor's
    // life.
    return std::make_shared<SimPlatform>(impl_, std::move(base));
}

}  // namespace kestrum::automation::sim
