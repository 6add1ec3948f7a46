/*
 * Blends a picture from disk over the image with the overlay mode, sampling it bilinearly row by
 * row. The queries and the kernel get their pixels through texture(), which goes to a static cache
 * guarded by one mutex, so effects naming the same path share one decoded copy. The kernel setup
 * turns zoom, fit and mirroring into signed steps per axis, and the row function merely evaluates
 * them. It captures the pixel pointer, so clearing the cache does not pull the texture from under
 * a running render.
 */
#include "engine/effects/TextureOverlay.h"

#include "engine/BlendModes.h"
#include "engine/io/ImageReader.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace kord {

using namespace effects;

namespace {

constexpr int kTextureSide = 2048;

struct LoadedTexture {
    ImageDataRGBPtr data;
    Status status;
};

// Reads through a process-wide cache keyed by path, size and modification time, so that a
// failure is logged once per version of the file.
LoadedTexture loadTexture(const std::string& path)
{
    struct Entry {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type time {};
        LoadedTexture texture;
    };
    static std::mutex mutex;
    static std::map<std::string, Entry> cache;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // Skipped after a failed size query, because a successful call would clear ec and hide the
    // error.
    const auto time = ec ? std::filesystem::file_time_type {} : std::filesystem::last_write_time(path, ec);
    // Held through the decode below, so threads asking for the same new file wait for one read
    // instead of each doing their own.
    std::lock_guard lock(mutex);
    auto it = cache.find(path);
    if (it != cache.end() && it->second.size == size && it->second.time == time)
        return it->second.texture;
    Entry entry {size, time, {}}; // a missing file too, so that it is reported once
    if (ec) {
        entry.texture.status = KORD_FAIL(StatusCode::NotFound, "texture overlay: cannot open %s: %s", path.c_str(),
            ec.message().c_str());
    } else {
        Status read;
        auto image = ImageReader::instance().read(path, {kTextureSide, kTextureSide}, 0, nullptr, {}, &read);
        auto data = image ? image->imageData() : nullptr;
        if (data && data->width() > 0 && data->height() > 0)
            entry.texture.data = std::move(data);
        else if (read.isCancelled())
            return {nullptr, read}; // not kept: the next render tries again
        else
            entry.texture.status = KORD_FAIL(read.ok() ? StatusCode::Damaged : read.code(),
                "texture overlay: cannot read %s: %s", path.c_str(), read.ok() ? "no pixels" : read.message().c_str());
    }
    // Tested before the insertion: the map can reach nine entries, and the next store then empties
    // it first.
    if (cache.size() > 8)
        cache.clear();
    // Copied out first, since the next line moves the entry into the map.
    auto texture = entry.texture;
    cache[path] = std::move(entry);
    return texture;
}

} // namespace

const std::vector<ParameterDescription>& TextureOverlayEffect::parameterTable()
{
    static const std::vector<ParameterDescription> table = {
        {.id = "Texture", .min = 0.f, .max = 1.f},
        {.id = "Amount", .min = 0.f, .max = 100.f, .defaultValue = 50.f},
        {.id = "Zoom", .min = 0.f, .max = 100.f},
        {.id = "KeepAspectRatio", .min = 0.f, .max = 10.f, .defaultValue = 10.f},
        {.id = "FlipH", .min = 0.f, .max = 10.f},
        {.id = "FlipV", .min = 0.f, .max = 10.f},
    };
    return table;
}

ImageDataRGBPtr TextureOverlayEffect::texture(Status* status) const
{
    const std::string path = pathData(m_parameters[std::size_t(requireParameter(*this, "Texture"))]);
    if (path.empty()) {
        report(status, {});
        return nullptr;
    }
    LoadedTexture loaded = loadTexture(path);
    report(status, std::move(loaded.status));
    return loaded.data;
}

Status TextureOverlayEffect::textureStatus() const
{
    Status status;
    texture(&status);
    return status;
}

// Amount is tested first, so a zero strength does not touch the file.
bool TextureOverlayEffect::isIdentity() const { return value("Amount") == 0.f || !texture(); }

std::unique_ptr<PixelKernel> TextureOverlayEffect::pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType) const
{
    ImageDataRGBPtr tex = value("Amount") > 0.f ? texture() : nullptr;
    if (!tex)
        return copyKernel();
    const float w = float(context.canvasSize.width) * context.scale, h = float(context.canvasSize.height) * context.scale;
    const float tw = float(tex->width()), th = float(tex->height());
    const float zoom = 1.f + 3.f * value("Zoom") / 100.f;
    // Texture pixels per render pixel along each axis.
    float sx = tw / std::max(w, 1.f), sy = th / std::max(h, 1.f);
    // The smaller step makes the texture cover the render: 2048x1024 over 1000x1000 gives steps
    // 2.048 and 1.024, and 1.024 on both axes spreads the texture over 2000x1000, cropping the
    // sides.
    if (value("KeepAspectRatio") > 0.f)
        sx = sy = std::min(sx, sy);
    sx /= zoom;
    sy /= zoom;
    // Offsets are measured from the centre, so a negative step mirrors in place.
    if (value("FlipH") > 0.f)
        sx = -sx;
    if (value("FlipV") > 0.f)
        sy = -sy;
    const float amount = value("Amount") / 100.f;
    const float cx = 0.5f * w, cy = 0.5f * h;
    return rowKernel([=](const PixelRGBf* s, PixelRGBf* d, int n, int x0, int y) {
        // Pixel centres lie at half coordinates: 0.5 is added on the render side and taken off
        // again to get a texel index. The clamp repeats the border texels outside the texture.
        const float ty = std::clamp(0.5f * th + (float(y) + 0.5f - cy) * sy - 0.5f, 0.f, th - 1.f);
        const int y0 = int(ty), y1 = std::min(y0 + 1, int(th) - 1);
        const float fy = ty - float(y0);
        const PixelRGBf* r0 = tex->row(y0);
        const PixelRGBf* r1 = tex->row(y1);
        for (int i = 0; i < n; ++i) {
            const float tx = std::clamp(0.5f * tw + (float(x0 + i) + 0.5f - cx) * sx - 0.5f, 0.f, tw - 1.f);
            const int xa = int(tx), xb = std::min(xa + 1, int(tw) - 1);
            const float fx = tx - float(xa);
            const PixelRGBf top = r0[xa] + (r0[xb] - r0[xa]) * fx, bottom = r1[xa] + (r1[xb] - r1[xa]) * fx;
            const PixelRGBf t = top + (bottom - top) * fy;
            const PixelRGBf p = s[i];
            const PixelRGBf q = blendPixels(BlendModeType::Overlay, p, t);
            d[i] = p + (q - p) * amount;
        }
    });
}

} // namespace kord
