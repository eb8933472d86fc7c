// The earlier outputs of a draft during its export: moved aside into the
// output folder's holding folder before the export, dropped (or kept) once
// the new video stands, put back when it fails or the run stops; and what a
// run cut short left held, put back at the next start.
#pragma once

#include <QString>
#include <filesystem>
#include <optional>

#include "output_safety.hpp"
#include "run_services.hpp"

namespace tavrel {

class HeldOutputs {
  public:
    explicit HeldOutputs(RunServices& run) : run_(run) {}

    // Moves the earlier outputs of draft `name` (R\S, R\S.mp4, and the same
    // under the name as typed) aside into R's holding folder. Nothing (the
    // draft is not to be exported; the reason is logged) when S does not name
    // a direct child of R, when such a place holds anything the tool did not
    // write, or when it cannot be moved.
    std::optional<HeldOutput> clean_old_export_file(const std::filesystem::path& root_export_path,
                                                    const QString& name, const QString& safe_name);
    // After the export: drops (or keeps, by the "keep_replaced_outputs"
    // setting) the held outputs on success, puts them back otherwise.
    void settle_held_output(HeldOutput& held, bool success);
    // Puts back what a run that was cut short left held in `root`.
    void restore_interrupted_holds(const std::filesystem::path& root);

  private:
    RunServices& run_;
};

}  // namespace tavrel
