#!/usr/bin/env python3
"""Sets the draft file's JSON text writer beside Python's json module.

Generates a draft-shaped JSON document of about the size asked for, times
Python's json.dumps in the two forms the draft files use (indent=4 and the
compact form, both with ensure_ascii=False), then runs the JSON benchmarks of
build/bench/time_util_bench on the same file.

Usage: bench/compare_json_text.py [size-in-MB of the indented text] [build dir]
"""
import json
import os
import subprocess
import sys
import tempfile
import time


def generated_document(segments):
    videos, segs = [], []
    for i in range(segments):
        mid = "material%d" % i
        videos.append({
            "id": mid, "type": "video",
            "material_name": "素材片段_%d.mp4" % i,
            "path": "C:/Users/剪辑/Videos/素材片段_%d.mp4" % i,
            "duration": 10800000000, "width": 1920, "height": 1080,
            "crop": {"lower_left_x": 0.0, "lower_left_y": 1.0,
                     "upper_right_x": 1.0, "upper_right_y": 0.0},
            "crop_scale": 1.0, "extra_info": None,
        })
        segs.append({
            "id": "segment%d" % i, "material_id": mid,
            "target_timerange": {"start": i * 5000000, "duration": 5000000},
            "source_timerange": {"start": 0, "duration": 5000000},
            "speed": 1.0, "volume": 0.8 + (i % 7) * 0.013,
            "clip": {"alpha": 1.0, "flip": {"horizontal": False, "vertical": False},
                     "rotation": i * 0.37, "scale": {"x": 1.0 + i * 1e-3, "y": 1.0},
                     "transform": {"x": -0.25 + i * 1e-5, "y": 0.1}},
            "common_keyframes": [{
                "id": "list%d" % i,
                "keyframe_list": [
                    {"curveType": "Line", "graphID": "", "left_control": {"x": 0.0, "y": 0.0},
                     "right_control": {"x": 0.0, "y": 0.0}, "id": "kf%da" % i,
                     "time_offset": 0, "values": [0.0]},
                    {"curveType": "Line", "graphID": "", "left_control": {"x": 0.0, "y": 0.0},
                     "right_control": {"x": 0.0, "y": 0.0}, "id": "kf%db" % i,
                     "time_offset": 1000000, "values": [1.0]}],
                "material_id": "", "property_type": "KFTypeAlpha"}],
            "extra_material_refs": ["speed%d" % i], "render_index": 0,
        })
    return {"canvas_config": {"height": 1080, "ratio": "original", "width": 1920},
            "duration": segments * 5000000, "fps": 30.0,
            "materials": {"videos": videos, "texts": []},
            "tracks": [{"type": "video", "segments": segs}]}


def timed(fn, repeat):
    best = None
    for _ in range(repeat):
        t0 = time.process_time()
        out = fn()
        t = time.process_time() - t0
        best = t if best is None else min(best, t)
    return best, out


def main():
    if any(a in ("-h", "--help") for a in sys.argv[1:]):
        print(__doc__.strip())
        return
    size_mb = float(sys.argv[1]) if len(sys.argv) > 1 else 80.0
    build = sys.argv[2] if len(sys.argv) > 2 else "build"
    segments = max(1, int(size_mb * 1e6 / 3900))  # about 3.9 kB of indented text per segment
    doc = generated_document(segments)
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False, encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False)
        path = f.name
    try:
        t_indent, text = timed(lambda: json.dumps(doc, indent=4, ensure_ascii=False), 1)
        t_compact, _ = timed(lambda: json.dumps(doc, ensure_ascii=False), 3)
        out_path = path + ".out"

        def save():
            with open(out_path, "w", encoding="utf-8") as f:
                json.dump(doc, f, indent=4, ensure_ascii=False)
        t_file, _ = timed(save, 1)
        os.unlink(out_path)
        mb = len(text.encode("utf-8")) / 1e6
        print("document: %d segments, indented text %.1f MB" % (segments, mb))
        print("python json.dumps indent=4: %8.1f ms CPU" % (t_indent * 1e3))
        print("python json.dumps compact:  %8.1f ms CPU" % (t_compact * 1e3))
        print("python json.dump to a file: %8.1f ms CPU" % (t_file * 1e3))
        env = dict(os.environ, KESTRUM_JSON_BENCH_FILE=path)
        subprocess.run([os.path.join(build, "bench", "time_util_bench"),
                        "--benchmark_filter=Json(Text|File)"], env=env, check=True)
    finally:
        os.unlink(path)


if __name__ == "__main__":
    main()
