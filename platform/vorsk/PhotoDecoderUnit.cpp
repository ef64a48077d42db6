/*
 * Loads a photo decoder library at run time and calls its single entry to turn a card photo into a
 * BMP file. Load gives an object only when both library and entry are found, so Decode can rely on
 * the entry, which stays valid until the destructor unloads the library.
 */
#include "PhotoDecoderUnit.h"

#include <dlfcn.h>

#include <vector>

#include "VorskPhotoDecoder.h"

namespace {

constexpr std::size_t BitmapHeaderBytes = 54;

}  // namespace

std::unique_ptr<TPhotoDecoder> TPhotoDecoder::Load(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    void* entry = ::dlsym(handle, VORSK_PHOTO_DECODER_ENTRY);
    if (entry == nullptr) {
        ::dlclose(handle);
        return nullptr;
    }
    // The constructor is private, which rules out make_unique.
    return std::unique_ptr<TPhotoDecoder>(new TPhotoDecoder(handle, entry, path));
}

TPhotoDecoder::~TPhotoDecoder() { ::dlclose(handle_); }

std::optional<std::string> TPhotoDecoder::Decode(std::string_view photo) const {
    auto decode = reinterpret_cast<VorskDecodePhotoFn>(entry_);
    std::vector<unsigned char> bitmap(VORSK_PHOTO_BITMAP_CAPACITY);
    std::size_t size = 0;
    int result = decode(reinterpret_cast<const unsigned char*>(photo.data()), photo.size(),
                        bitmap.data(), bitmap.size(), &size);
    // The size comes from the library, so it is checked against both the header and the buffer
    // before that many bytes are copied.
    if (result != 0 || size < BitmapHeaderBytes || size > bitmap.size() || bitmap[0] != 'B' ||
        bitmap[1] != 'M')
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bitmap.data()), size);
}
