// The toolkit's public surface in one header: catalogue tables, materials,
// keyframes, time values, segments with their attachments, tracks, template
// modes and the draft documents (ScriptFile, DraftFolder). The error types
// are in kestrum/exceptions.hpp, included here as well.
//
// The editor controller (JianyingController, ExportResolution,
// ExportFramerate) drives the editor's window through UI Automation and is
// offered here on Windows only; elsewhere it can still be used against the
// editor simulator through kestrum/automation/jianying_controller.hpp (the
// kestrum_automation library).
#pragma once

#include "kestrum/animation.hpp"
#include "kestrum/audio_segment.hpp"
#include "kestrum/draft_content_loader.hpp"
#include "kestrum/draft_folder.hpp"
#include "kestrum/effect_segment.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/keyframe.hpp"
#include "kestrum/local_materials.hpp"
#include "kestrum/metadata.hpp"
#include "kestrum/script_file.hpp"
#include "kestrum/script_material.hpp"
#include "kestrum/segment.hpp"
#include "kestrum/template_mode.hpp"
#include "kestrum/text_segment.hpp"
#include "kestrum/time_util.hpp"
#include "kestrum/track.hpp"
#include "kestrum/version.hpp"
#include "kestrum/video_segment.hpp"

#ifdef _WIN32
#include "kestrum/automation/jianying_controller.hpp"
#endif
