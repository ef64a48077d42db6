#pragma once
// TPhotoDecoder: a photo decoder library loaded by its path (the entry is described in
// VorskPhotoDecoder.h). Owns the library handle and unloads it on destruction.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class TPhotoDecoder {
public:
    // Loads the library at path and finds its entry; nothing when either fails.
    static std::unique_ptr<TPhotoDecoder> Load(const std::string& path);
    ~TPhotoDecoder();
    TPhotoDecoder(const TPhotoDecoder&) = delete;
    TPhotoDecoder& operator=(const TPhotoDecoder&) = delete;

    // The BMP file's bytes, when the decoder succeeds and returns a BMP file that fits.
    std::optional<std::string> Decode(std::string_view photo) const;

    const std::string& Path() const { return path_; }

private:
    TPhotoDecoder(void* handle, void* entry, std::string path)
        : handle_(handle), entry_(entry), path_(std::move(path)) {}
    void* handle_;
    void* entry_;
    std::string path_;
};
