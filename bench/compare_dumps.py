#!/usr/bin/env python3
"""Compares the draft writer with Python's json.dumps on one large draft.

Produces, once, the content of a draft with N text segments (default 100000,
about 270 MB of text), writes it with json.dumps(obj, indent=4,
ensure_ascii=False) and times that; then has build/bench/document_bench load
the same file as a template and write it back (ScriptFile::dumps), timing the
text form alone and load + save with its peak memory. Checks that the two
texts are byte-identical and prints the figures.

Usage: bench/compare_dumps.py [--segments N] [--build build] [--keep]
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time
import uuid


GROUPS = [
    "ai_translates", "audio_balances", "audio_effects", "audio_fades", "audio_track_indexes",
    "audios", "beats", "canvases", "chromas", "color_curves", "digital_humans", "drafts",
    "effects", "flowers", "green_screens", "handwrites", "hsl", "images", "log_color_wheels",
    "loudnesses", "manual_deformations", "masks", "material_animations", "material_colors",
    "multi_language_refs", "placeholders", "plugin_effects", "primary_color_wheels",
    "realtime_denoises", "shapes", "smart_crops", "smart_relights", "sound_channel_mappings",
    "speeds", "stickers", "tail_leaders", "text_templates", "texts", "time_marks",
    "transitions", "video_effects", "video_trackings", "videos", "vocal_beautifys",
    "vocal_separations",
]


def uid():
    return uuid.uuid4().hex


def text_material(i, text):
    content = {
        "styles": [{
            "fill": {"alpha": 1.0, "content": {"render_type": "solid",
                                               "solid": {"alpha": 1.0, "color": [1.0, 0.8, 0.2]}}},
            "range": [0, len(text)],
            "size": 5.0, "bold": False, "italic": False, "underline": False,
            "strokes": [{"content": {"solid": {"alpha": 1.0, "color": [0.0, 0.0, 0.0]}},
                         "width": 0.08}],
        }],
        "text": text,
    }
    return {
        "id": uid(),
        "content": json.dumps(content, ensure_ascii=False),
        "typesetting": 0, "alignment": 1, "letter_spacing": 0.0, "line_spacing": 0.02,
        "line_feed": 1, "line_max_width": 0.82, "force_apply_line_max_width": False,
        "check_flag": 7, "type": "subtitle", "global_alpha": 1.0, "font_path": "",
        "font_id": "", "font_resource_id": "", "font_title": "", "font_size": 5.0,
        "text_color": "#FFCC33", "border_color": "#000000", "border_width": 0.08,
        "background_color": "", "background_alpha": 1.0, "background_style": 0,
        "has_shadow": False, "shadow_alpha": 0.9, "shadow_angle": -45.0,
        "shadow_distance": 5.0, "shadow_smoothing": 0.45, "shadow_color": "",
        "bold_width": 0.0, "italic_degree": 0, "underline": False, "underline_width": 0.05,
        "underline_offset": 0.22, "sub_type": 0, "text_alpha": 1.0, "text_size": 30,
        "name": "", "recognize_type": 0, "words": {"end_time": [], "start_time": [], "text": []},
    }


def text_segment(i, material_id, speed_id, start, duration):
    return {
        "enable_adjust": True, "enable_color_correct_adjust": False,
        "enable_color_curves": True, "enable_color_match_adjust": False,
        "enable_color_wheels": True, "enable_lut": True, "enable_smart_color_adjust": False,
        "last_nonzero_volume": 1.0, "reverse": False, "track_attribute": 0,
        "track_render_index": 0, "visible": True,
        "id": uid(), "material_id": material_id,
        "target_timerange": {"start": start, "duration": duration},
        "common_keyframes": [], "keyframe_refs": [],
        "source_timerange": None, "speed": 1.0, "volume": 1.0,
        "extra_material_refs": [speed_id], "is_tone_modify": False,
        "clip": {"alpha": 1.0, "flip": {"horizontal": False, "vertical": False},
                 "rotation": 0.0, "scale": {"x": 1.0, "y": 1.0},
                 "transform": {"x": 0.0, "y": -0.8}},
        "uniform_scale": {"on": True, "value": 1.0},
        "render_index": 0,
    }


def make_content(n):
    texts, speeds, segments = [], [], []
    for i in range(n):
        words = "第%d句字幕 subtitle line %d with some words" % (i, i)
        m = text_material(i, words)
        s = {"curve_speed": None, "id": uid(), "mode": 0, "speed": 1.0, "type": "speed"}
        texts.append(m)
        speeds.append(s)
        segments.append(text_segment(i, m["id"], s["id"], i * 2000000, 1500000))
    materials = {g: [] for g in GROUPS}
    materials["texts"] = texts
    materials["speeds"] = speeds
    return {
        "canvas_config": {"width": 1920, "height": 1080, "ratio": "original"},
        "color_space": 0,
        "config": {"maintrack_adsorb": True, "video_mute": False},
        "duration": n * 2000000,
        "fps": 30,
        "id": uid().upper(),
        "materials": materials,
        "name": "benchmark",
        "tracks": [{"attribute": 0, "flag": 0, "id": uid(), "is_default_name": False,
                    "name": "subtitles", "segments": segments, "type": "text"}],
        "version": 360000,
    }


def run_bench(binary, name, env):
    out = subprocess.run(
        [binary, "--benchmark_filter=^%s/" % name, "--benchmark_format=json",
         "--benchmark_repetitions=1"],
        env=env, check=True, capture_output=True, text=True)
    result = json.loads(out.stdout)["benchmarks"][0]
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[result["time_unit"]]
    return result["real_time"] * scale


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--segments", type=int, default=100000)
    ap.add_argument("--build", default="build")
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()

    binary = os.path.join(args.build, "bench", "document_bench")
    if not os.path.exists(binary):
        sys.exit("build the benchmarks first: %s is missing" % binary)
    work = tempfile.mkdtemp(prefix="kestrum_dumps_")
    draft = os.path.join(work, "draft_content.json")
    written = os.path.join(work, "written.json")

    content = make_content(args.segments)
    t0 = time.perf_counter()
    py_text = json.dumps(content, indent=4, ensure_ascii=False)
    py_seconds = time.perf_counter() - t0
    py_bytes = py_text.encode("utf-8")
    del content, py_text
    with open(draft, "wb") as f:
        f.write(py_bytes)
    size_mb = len(py_bytes) / 1e6

    env = dict(os.environ, KESTRUM_BENCH_DRAFT=draft, KESTRUM_BENCH_OUT=written)
    load_save = run_bench(binary, "BM_TemplateLoadSave", env)
    peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    dumps = run_bench(binary, "BM_TemplateDumps", env)
    with open(written, "rb") as f:
        identical = f.read() == py_bytes

    print("draft: %d text segments, %.1f MB of JSON" % (args.segments, size_mb))
    print("python json.dumps(indent=4, ensure_ascii=False): %.2f s (%.0f MB/s)"
          % (py_seconds, size_mb / py_seconds))
    print("kestrum ScriptFile::dumps: %.2f s (%.0f MB/s)" % (dumps, size_mb / dumps))
    print("speed ratio (python / kestrum): %.1fx" % (py_seconds / dumps))
    print("kestrum load as template + save: %.2f s, peak memory %.0f MB" % (load_save, peak_mb))
    print("texts byte-identical: %s" % ("yes" if identical else "NO"))
    if not args.keep:
        for p in (draft, written):
            if os.path.exists(p):
                os.remove(p)
        os.rmdir(work)
    sys.exit(0 if identical else 1)


if __name__ == "__main__":
    main()
