// The default media probe: stream fields through the MediaInfo library and
// GIF frame timing through giflib.
#include <MediaInfo/MediaInfo.h>
#include <gif_lib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrum/exceptions.hpp"
#include "kestrum/local_materials.hpp"

#ifndef _WIN32
#include <locale.h>
#endif

namespace kestrum {

namespace {

// UTF-8 to the wide text that MediaInfo takes (UTF-32 where wchar_t has 32
// bits, UTF-16 on Windows). Malformed bytes become U+FFFD.
std::wstring wide_from_utf8(const std::string& s) {
    std::wstring out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0xFFFD;
        size_t n = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 0x6) {
            n = 2;
            cp = c & 0x1F;
        } else if ((c >> 4) == 0xE) {
            n = 3;
            cp = c & 0x0F;
        } else if ((c >> 3) == 0x1E) {
            n = 4;
            cp = c & 0x07;
        } else {
            n = 0;  // stray continuation or invalid lead byte
        }
        if (n == 0 || i + n > s.size()) {
            out.push_back(static_cast<wchar_t>(0xFFFD));
            ++i;
            continue;
        }
        bool ok = true;
        for (size_t k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out.push_back(static_cast<wchar_t>(0xFFFD));
            ++i;
            continue;
        }
        if constexpr (sizeof(wchar_t) == 2) {
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
                out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
            } else {
                out.push_back(static_cast<wchar_t>(cp));
            }
        } else {
            out.push_back(static_cast<wchar_t>(cp));
        }
        i += n;
    }
    return out;
}

// MediaInfo's field values are numbers written in ASCII; anything else is
// kept as a replacement character so that it reads as "not a number".
std::string narrow_ascii(const std::wstring& w) {
    std::string out;
    out.reserve(w.size());
    for (wchar_t c : w) out.push_back(c >= 0 && c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// The library converts a wide file name to the multibyte form of the current
// locale before it opens the file; under the "C" locale a non-ASCII name
// fails. A UTF-8 character type is put in place for this thread only.
class Utf8FileNames {
  public:
    Utf8FileNames() {
#ifndef _WIN32
        if (utf8_locale() != static_cast<locale_t>(0)) previous_ = uselocale(utf8_locale());
#endif
    }
    ~Utf8FileNames() {
#ifndef _WIN32
        if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
#endif
    }
    Utf8FileNames(const Utf8FileNames&) = delete;
    Utf8FileNames& operator=(const Utf8FileNames&) = delete;

  private:
#ifndef _WIN32
    // Made once and kept for the life of the program.
    static locale_t utf8_locale() {
        static const locale_t locale = [] {
            for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
                locale_t made = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
                if (made != static_cast<locale_t>(0)) return made;
            }
            return static_cast<locale_t>(0);
        }();
        return locale;
    }
    locale_t previous_ = static_cast<locale_t>(0);
#endif
};

nlohmann::json field_of(MediaInfoLib::MediaInfo& info, MediaInfoLib::stream_t kind, size_t index,
                        const wchar_t* parameter) {
    // MediaInfo answers an empty text for a field it does not report.
    std::wstring value = info.Get(kind, index, parameter);
    if (value.empty()) return nullptr;
    return narrow_ascii(value);
}

std::vector<MediaStreamInfo> streams_of(MediaInfoLib::MediaInfo& info,
                                        MediaInfoLib::stream_t kind) {
    std::vector<MediaStreamInfo> out;
    size_t count = info.Count_Get(kind);
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        out.push_back({field_of(info, kind, i, L"Duration"), field_of(info, kind, i, L"Width"),
                       field_of(info, kind, i, L"Height")});
    }
    return out;
}

// giflib reads through this callback from an open stream, so that the file
// name never passes through a narrow-character API.
int read_from_stream(GifFileType* gif, GifByteType* buffer, int length) {
    auto* in = static_cast<std::ifstream*>(gif->UserData);
    in->read(reinterpret_cast<char*>(buffer), length);
    return static_cast<int>(in->gcount());
}

std::filesystem::path path_from_utf8(const std::string& s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

[[noreturn]] void gif_failed(const std::string& path, int error) {
    const char* why = GifErrorString(error);
    throw ValueError("无法读取 GIF 文件 " + path + ": " + (why ? why : "unknown error"));
}

class LibraryMediaProbe final : public MediaProbe {
  public:
    bool available() const override { return true; }

    MediaInfoReport inspect(
        const std::string& path,
        const std::vector<std::pair<std::string, std::string>>& options) const override {
        MediaInfoLib::MediaInfo info;
        for (const auto& [name, value] : options) {
            info.Option(wide_from_utf8(name), wide_from_utf8(value));
        }
        size_t opened;
        {
            Utf8FileNames utf8_names;
            opened = info.Open(wide_from_utf8(path));
        }
        if (opened == 0) throw ValueError("无法读取素材文件 " + path);
        MediaInfoReport report;
        report.general = streams_of(info, MediaInfoLib::Stream_General);
        report.video = streams_of(info, MediaInfoLib::Stream_Video);
        report.audio = streams_of(info, MediaInfoLib::Stream_Audio);
        report.image = streams_of(info, MediaInfoLib::Stream_Image);
        info.Close();
        return report;
    }

    GifTiming gif_timing(const std::string& path) const override {
        std::ifstream in(path_from_utf8(path), std::ios::binary);
        if (!in) throw ValueError("无法读取 GIF 文件 " + path);
        int error = 0;
        std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&in, read_from_stream, &error));
        if (!gif) gif_failed(path, error);

        GifTiming timing;
        bool timed = false;  // a control block came before the first frame
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        do {
            if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) gif_failed(path, gif->Error);
            if (type == IMAGE_DESC_RECORD_TYPE) {
                if (DGifGetImageDesc(gif.get()) == GIF_ERROR) gif_failed(path, gif->Error);
                // Skip the compressed pixels without decoding them.
                int code_size = 0;
                GifByteType* block = nullptr;
                if (DGifGetCode(gif.get(), &code_size, &block) == GIF_ERROR) {
                    gif_failed(path, gif->Error);
                }
                while (block != nullptr) {
                    if (DGifGetCodeNext(gif.get(), &block) == GIF_ERROR) {
                        gif_failed(path, gif->Error);
                    }
                }
                ++timing.frame_count;
            } else if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
                    gif_failed(path, gif->Error);
                }
                if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && timing.frame_count == 0 &&
                    !timed) {
                    GraphicsControlBlock gcb;
                    if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
                        timing.frame_time_ms = static_cast<int64_t>(gcb.DelayTime) * 10;
                        timed = true;
                    }
                }
                while (block != nullptr) {
                    if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                        gif_failed(path, gif->Error);
                    }
                }
            }
        } while (type != TERMINATE_RECORD_TYPE);
        return timing;
    }
};

}  // namespace

std::shared_ptr<const MediaProbe> default_media_probe() {
    static const std::shared_ptr<const MediaProbe> probe = std::make_shared<LibraryMediaProbe>();
    return probe;
}

}  // namespace kestrum
