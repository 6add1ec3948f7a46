#pragma once

// A part of the render space held by an image: the image with the rectangle it holds, its
// pixels addressed in render coordinates. And the one way to allocate a working image.

#include "engine/Geometry.h"
#include "engine/ImageData.h"

#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace kord {

template<typename Image>
class RegionView {
public:
    using Pixel = std::remove_reference_t<decltype(*std::declval<Image&>().row(0))>;

    RegionView(Image& image, const _Rect<int>& rect) : m_image(&image), m_rect(rect) { }

    Image& image() const { return *m_image; }
    const _Rect<int>& rect() const { return m_rect; }
    // Pixel (x, y) of the render space, followed by the rest of its row.
    Pixel* at(int x, int y) const { return m_image->row(y - m_rect.y) + (x - m_rect.x); }

private:
    Image* m_image;
    _Rect<int> m_rect;
};

using InputRegion = RegionView<const ImageDataRGB>;
using OutputRegion = RegionView<ImageDataRGB>;

// The two sides of an effect's render.
struct RenderRegions {
    InputRegion in;
    OutputRegion out;
    // Input and output are the same pixels.
    bool inPlace() const { return &in.image() == &out.image() && in.rect().x == out.rect().x && in.rect().y == out.rect().y; }
};

// Checks an effect's render: `input` holds inRect, `output` holds outRect and inRect covers
// outRect. Throws std::logic_error otherwise.
inline RenderRegions preflight(const ImageDataRGB& input, const _Rect<int>& inRect, ImageDataRGB& output,
    const _Rect<int>& outRect)
{
    if (input.width() != inRect.width || input.height() != inRect.height || output.width() != outRect.width
        || output.height() != outRect.height || !inRect.contains(outRect))
        throw std::logic_error("effect render: the images do not match their rectangles");
    return {InputRegion(input, inRect), OutputRegion(output, outRect)};
}

// The same for a render without an output image.
inline InputRegion preflight(const ImageDataRGB& input, const _Rect<int>& inRect, const _Rect<int>& outRect)
{
    if (input.width() != inRect.width || input.height() != inRect.height || !inRect.contains(outRect))
        throw std::logic_error("effect render: the input does not match its rectangle");
    return InputRegion(input, inRect);
}

// A new image of `size`, its pixels not set; throws std::bad_alloc when it cannot be made.
template<typename Image = ImageDataRGB>
typename Image::Ptr allocateImage(const _Size<int>& size, ImageDataColorProfileType profile = ImageDataColorProfileType::sRGB)
{
    auto image = Image::create(size.width, size.height, profile);
    if (!image)
        throw std::bad_alloc();
    return image;
}

// Fails the same way for an image made by other means (a copy, a resampling).
template<typename Ptr>
Ptr requireImage(Ptr image)
{
    if (!image)
        throw std::bad_alloc();
    return image;
}

} // namespace kord
