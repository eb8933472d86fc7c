// Error types of the toolkit: one base, one class per kind, and the toolkit's
// own errors, each derived from its kind so that catching a kind catches them.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace kestrum {

// Base of every error the toolkit raises. Carries a message and, optionally,
// the failure that caused it.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::exception_ptr cause = nullptr)
        : std::runtime_error(message), cause_(std::move(cause)) {}

    // The underlying failure, or nullptr when there is none.
    const std::exception_ptr& cause() const noexcept { return cause_; }

    // Rethrows the cause; does nothing when there is none.
    void rethrow_cause() const {
        if (cause_) std::rethrow_exception(cause_);
    }

private:
    std::exception_ptr cause_;
};

#define KESTRUM_ERROR_CLASS(Name, Base)                                              \
    class Name : public Base {                                                       \
    public:                                                                          \
        explicit Name(const std::string& message, std::exception_ptr cause = nullptr) \
            : Base(message, std::move(cause)) {}                                     \
    }

// The kinds.
KESTRUM_ERROR_CLASS(NameError, Error);               // a named thing does not exist, or a name is taken
KESTRUM_ERROR_CLASS(ValueError, Error);              // a bad, ambiguous or refused value
KESTRUM_ERROR_CLASS(TypeError, Error);               // an object of the wrong kind
KESTRUM_ERROR_CLASS(IndexError, Error);              // a position out of range
KESTRUM_ERROR_CLASS(KeyError, Error);                // a member missing from an object or table
KESTRUM_ERROR_CLASS(FileNotFoundError, Error);       // a file or folder does not exist
KESTRUM_ERROR_CLASS(FileExistsError, Error);         // a file or folder exists already
KESTRUM_ERROR_CLASS(CheckError, Error);              // an internal consistency check failed
KESTRUM_ERROR_CLASS(DestinationExistsError, Error);  // the export's move found its destination taken

// The toolkit's own errors.
KESTRUM_ERROR_CLASS(TrackNotFound, NameError);            // no template track matches
KESTRUM_ERROR_CLASS(AmbiguousTrack, ValueError);          // several template tracks match
KESTRUM_ERROR_CLASS(SegmentOverlap, ValueError);          // a new segment overlaps one on the track
KESTRUM_ERROR_CLASS(MaterialNotFound, NameError);         // no imported material of that name
KESTRUM_ERROR_CLASS(AmbiguousMaterial, ValueError);       // several imported materials share the name
KESTRUM_ERROR_CLASS(ExtensionFailed, ValueError);         // no extend mode could lengthen the segment
KESTRUM_ERROR_CLASS(DraftContentLoadFailed, ValueError);  // content is not JSON, nor made JSON by the fallback
KESTRUM_ERROR_CLASS(DraftNotFound, NameError);            // the editor's home page shows no such draft
KESTRUM_ERROR_CLASS(AutomationError, Error);              // a step of driving the editor failed
KESTRUM_ERROR_CLASS(ExportTimeout, Error);                // declared for export time-outs; never raised
KESTRUM_ERROR_CLASS(JsonTooDeep, ValueError);             // JSON nested deeper than the toolkit reads or writes

#undef KESTRUM_ERROR_CLASS

}  // namespace kestrum
