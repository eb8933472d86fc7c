// The editor simulator: reaction times, timers and the public face.
#include <algorithm>
#include <cmath>

#include "editor_simulator_impl.hpp"
#include "kestrum/util.hpp"

namespace kestrum::automation::sim {

// How the windows made now show themselves: nothing for today's editor.
std::shared_ptr<const SimPresentation> EditorSimulator::Impl::presentation() const {
    const EditorVariant& variant = options.variant;
    // The version is not part of this test, so a variant that sets nothing but a version still
    // yields null, and the windows then show their stored texts, types and nesting.
    if (variant.renames.empty() && variant.nest.empty() && variant.retype.empty()) return nullptr;
    auto shown = std::make_shared<SimPresentation>();
    // The function holds its own copy of the variant, so windows made earlier keep their renames
    // when the options change afterwards. Without renames it stays unset, which
    // SimElement::shown() tests before calling it.
    if (!variant.renames.empty())
        shown->text = [variant](const std::string& text) { return apply_renames(variant, text); };
    shown->nest = variant.nest;
    if (!variant.retype.empty()) {
        // Rules are tried in list order and the first matching prefix wins: with "Tile" listed
        // before "TileText", a description "TileTextName" gets the type given for "Tile".
        shown->type = [retype = variant.retype](ControlType type, const std::string& description) {
            for (const auto& [prefix, shown_type] : retype)
                if (description.rfind(prefix, 0) == 0) return shown_type;
            return type;
        };
    }
    return shown;
}

// A top-level window of the editor's process.
std::shared_ptr<SimElement> EditorSimulator::Impl::add_window(const std::string& name,
                                                              const std::string& class_name,
                                                              const ScreenRect& rect) {
    auto window = SimElement::make(ControlType::window, name, class_name);
    window->set_presentation(presentation());
    window->set_bounding_rectangle(rect);
    // The process id is put on the window alone; controls inside it find it by walking up their
    // parents in SimElement::process_id().
    window->set_process_id(kEditorPid);
    return automation->root()->add(window);
}

// Draws evenly on a logarithmic scale, so short and long times are equally likely by ratio: for 1
// s to 4 s, u = 0.5 gives exp(0.5 * ln 4) = 2 s, not 2.5 s. The caller must have random timings
// set, because the tail reads them.
Clock::duration EditorSimulator::Impl::draw(const ReactionRange& range, bool tail) {
    using Seconds = std::chrono::duration<double>;
    const double low = std::chrono::duration_cast<Seconds>(range.low).count();
    // A high end below the low end is lifted to it; the result is then the low end, and no random
    // number is used up for it.
    const double high = std::max(low, std::chrono::duration_cast<Seconds>(range.high).count());
    double seconds = low;
    if (high > low) {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const double u = unit(rng);
        // A low end of zero has no logarithm, so the draw is linear there: u = 0.25 with a high
        // end of 2 s gives 0.5 s.
        seconds =
            low > 0 ? std::exp(std::log(low) + u * (std::log(high) - std::log(low))) : u * high;
    }
    if (tail) {
        // The tail takes a random number of its own whether or not it strikes, so a given seed
        // leads to the same later draws either way. The factor is applied after the range, so a
        // long-tail time may exceed its high end.
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        if (unit(rng) < options.random_timings->long_tail_chance)
            seconds *= options.random_timings->long_tail_factor;
    }
    return std::chrono::duration_cast<Clock::duration>(Seconds(seconds));
}

// The fixed reaction time, or one drawn from `range` in random mode.
Clock::duration EditorSimulator::Impl::reaction(Clock::duration fixed,
                                                ReactionRange RandomTimings::*range) {
    return random() ? draw(options.random_timings.value().*range) : fixed;
}

// Whether a click on a control of the current screen takes effect. In
// random mode a click before the screen takes clicks is lost, and so is
// a click while the editor still reacts to an earlier one.
bool EditorSimulator::Impl::take_click(const std::string& what) {
    if (!random()) return true;
    const auto now = clock.now();
    // A click exactly at ready_at is accepted. This test comes before the busy one, so a click
    // that fails both is counted as lost and not also as ignored.
    if (now < ready_at) {
        ++spent.lost_clicks;
        write_log("editor simulator: click on " + what + " lost (not ready yet)");
        return false;
    }
    if (busy_since) {
        ++spent.ignored_clicks;
        write_log("editor simulator: click on " + what + " ignored (still reacting)");
        return false;
    }
    // From here on further clicks are ignored until shown() clears the mark, so the reaction to an
    // accepted click has to end in a call of shown().
    busy_since = now;
    return true;
}

// A screen has appeared: in random mode the controls of a freshly loaded
// page (home page, edit window, export dialog) take clicks after a drawn
// delay, which counts to the reaction that brought it; a change within a
// page (an option list, the success button) takes clicks at once.
void EditorSimulator::Impl::shown(bool new_page) {
    if (!random()) return;
    const auto now = clock.now();
    const Clock::duration settle =
        new_page ? draw(options.random_timings->ready, false) : Clock::duration::zero();
    // Example: a click accepted at 10 s brings a page at 12 s, and the drawn delay is 0.5 s.
    // Clicks count from 12.5 s and the reactions grow by 2 s + 0.5 s = 2.5 s. A page that no click
    // brought adds just its delay.
    ready_at = now + settle;
    spent.reactions += settle;
    if (busy_since) spent.reactions += now - *busy_since;
    busy_since.reset();
}

void EditorSimulator::Impl::start_timer_thread() {
    // With a virtual clock after() schedules on the clock itself, so no thread is needed.
    if (virtual_clock) return;
    timer_thread = std::thread([this] {
        std::unique_lock lock(timer_mutex);
        while (!stopping) {
            if (timers.empty()) {
                // The wait has no condition of its own: whatever wakes it, the loop tests
                // `stopping` and the timers afresh.
                timer_cv.wait(lock);
                continue;
            }
            auto first = timers.begin();
            auto now = clock.now();
            if (first->first > now) {
                // The wait is cut into pieces of at most 50 ms, after which `clock` is read again,
                // so the timers follow that clock even if it does not keep pace with the one
                // wait_for measures by.
                timer_cv.wait_for(lock, std::min<Clock::duration>(first->first - now,
                                                                  std::chrono::milliseconds(50)));
                continue;
            }
            // The event is taken out of the map before the lock is released, since after() may
            // insert timers meanwhile. It must run unlocked: it takes sim_ui_mutex() and may call
            // after(), which locks the non-recursive timer_mutex and would deadlock here.
            auto event = std::move(first->second);
            timers.erase(first);
            lock.unlock();
            event();
            lock.lock();
        }
    });
}

void EditorSimulator::Impl::stop() {
    {
        // Setting the flag under the mutex keeps the thread from missing the wake-up between its
        // test of `stopping` and its wait.
        std::lock_guard lock(timer_mutex);
        stopping = true;
    }
    timer_cv.notify_all();
    // The caller must not hold sim_ui_mutex() here: an event in progress may be waiting for it,
    // and the join would never return.
    if (timer_thread.joinable()) timer_thread.join();
    if (virtual_clock) {
        for (auto id : virtual_events) virtual_clock->cancel(id);
    }
}

// Runs `reaction` after `delay`, unless the editor has moved on meanwhile.
void EditorSimulator::Impl::after(Clock::duration delay, std::function<void()> reaction) {
    // The event holds the editor weakly, so a pending timer does not keep it alive, and it does
    // nothing once the editor is gone.
    std::weak_ptr<Impl> weak = weak_from_this();
    const std::uint64_t at_epoch = epoch;
    auto event = [weak, at_epoch, reaction = std::move(reaction)] {
        auto self = weak.lock();
        if (!self) return;
        Lock lock(sim_ui_mutex());
        // Compared under the lock, so the screen cannot change between this test and the reaction.
        if (self->epoch != at_epoch) return;
        reaction();
    };
    if (virtual_clock) {
        virtual_events.push_back(virtual_clock->schedule_after(delay, std::move(event)));
        // Keeps the list from growing with each reaction: the 4097th id triggers the cut, which
        // leaves 2049.
        if (virtual_events.size() > 4096) {
            // Forget ids of events long run; cancelling them would be a no-op.
            virtual_events.erase(virtual_events.begin(), virtual_events.begin() + 2048);
        }
    } else {
        {
            std::lock_guard lock(timer_mutex);
            // Timers due at the same time point run in the order they were added, as the multimap
            // keeps equal keys in insertion order.
            timers.emplace(clock.now() + delay, std::move(event));
        }
        timer_cv.notify_all();
    }
}

void EditorSimulator::Impl::write_log(const std::string& line) {
    log_lines.push_back(line);
    if (options.log_sink) options.log_sink(line);
}

fs::path EditorSimulator::Impl::export_path_of(const std::string& name) const {
    // The extension is appended, not substituted, so a draft "a.b" becomes "a.b.mp4". In the
    // folder layout the path is the folder "a.b", and video_file_of() puts "a.b.mp4" inside it.
    return options.layout == ExportLayout::folder_with_video
               ? options.export_folder / path_from_utf8(name)
               : options.export_folder / path_from_utf8(name + ".mp4");
}

fs::path EditorSimulator::Impl::video_file_of(const std::string& name) const {
    return options.layout == ExportLayout::folder_with_video
               ? export_path_of(name) / path_from_utf8(name + ".mp4")
               : export_path_of(name);
}

EditorSimulator::EditorSimulator(Clock& clock, EditorOptions options)
    : impl_(std::make_shared<Impl>(clock, std::move(options))) {
    // Started here and not in Impl's constructor, because after() needs weak_from_this(), which
    // works once the shared pointer owns the object.
    impl_->start_timer_thread();
    Lock lock(sim_ui_mutex());
    if (impl_->options.start_running) impl_->launch(true);
}

EditorSimulator::~EditorSimulator() {
    // Stopped before the lock is taken, because stop() joins a thread whose events need that same
    // lock.
    impl_->stop();
    Lock lock(sim_ui_mutex());
    impl_->quit();
}

std::shared_ptr<SimAutomation> EditorSimulator::automation() const {
    return impl_->automation;
}

void EditorSimulator::launch(bool immediately) {
    Lock lock(sim_ui_mutex());
    impl_->launch(immediately);
}

void EditorSimulator::quit() {
    Lock lock(sim_ui_mutex());
    impl_->quit();
}

void EditorSimulator::open_draft(const std::string& draft) {
    Lock lock(sim_ui_mutex());
    // Launched with `immediately` set, so that the edit window is asked for in the same call.
    if (!impl_->running) impl_->launch(true);
    impl_->show_edit(draft);
}

void EditorSimulator::open_export_dialog() {
    Lock lock(sim_ui_mutex());
    impl_->show_export_dialog();
}

bool EditorSimulator::running() const {
    Lock lock(sim_ui_mutex());
    return impl_->running;
}

EditorScreen EditorSimulator::screen() const {
    Lock lock(sim_ui_mutex());
    return impl_->screen;
}

std::optional<std::string> EditorSimulator::current_draft() const {
    Lock lock(sim_ui_mutex());
    return impl_->draft;
}

std::string EditorSimulator::resolution() const {
    Lock lock(sim_ui_mutex());
    return impl_->resolution;
}

std::string EditorSimulator::framerate() const {
    Lock lock(sim_ui_mutex());
    return impl_->framerate;
}

std::vector<SimExport> EditorSimulator::exports() const {
    Lock lock(sim_ui_mutex());
    return impl_->exports;
}

EditorTimeSpent EditorSimulator::time_spent() const {
    Lock lock(sim_ui_mutex());
    return impl_->spent;
}

std::vector<std::string> EditorSimulator::log() const {
    Lock lock(sim_ui_mutex());
    return impl_->log_lines;
}

fs::path EditorSimulator::export_path_of(const std::string& draft) const {
    Lock lock(sim_ui_mutex());
    return impl_->export_path_of(draft);
}

EditorOptions& EditorSimulator::options() {
    return impl_->options;
}

void EditorSimulator::set_drafts_root(fs::path drafts_root) {
    Lock lock(sim_ui_mutex());
    // An unchanged root returns early and leaves the home page's controls in place, so elements a
    // caller already holds stay valid.
    if (impl_->options.drafts_root == drafts_root) return;
    impl_->options.drafts_root = std::move(drafts_root);
    if (impl_->screen == EditorScreen::home) impl_->show_home();
}

void EditorSimulator::rescan_drafts() {
    Lock lock(sim_ui_mutex());
    if (impl_->screen == EditorScreen::home && impl_->main && impl_->main->is_alive())
        impl_->show_home();
}

std::shared_ptr<SimElement> EditorSimulator::main_window() const {
    Lock lock(sim_ui_mutex());
    return impl_->main;
}

std::shared_ptr<SimElement> EditorSimulator::export_dialog() const {
    Lock lock(sim_ui_mutex());
    return impl_->dialog;
}

std::shared_ptr<SimElement> EditorSimulator::completion_window() const {
    Lock lock(sim_ui_mutex());
    return impl_->completion;
}

std::uint32_t EditorSimulator::process_id() {
    return kEditorPid;
}

const char* EditorSimulator::placeholder_header() {
    return "KESTRUM EDITOR SIMULATOR PLACEHOLDER - NOT A REAL VIDEO\n";
}

}  // namespace kestrum::automation::sim
