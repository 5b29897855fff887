#include "SpinnerIcon.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tw::icon {
namespace {

// Every figure is in the units of spinner.svg's 512 x 512 view box, y down.
constexpr double kView = 512;
constexpr double kCentre = 256;

struct Vec {
    double x = 0, y = 0;
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
double Length(Vec v) { return std::hypot(v.x, v.y); }

struct Colour {
    double r = 0, g = 0, b = 0, a = 1;  // sRGB, 0..1, straight alpha
};

constexpr Colour Hex(unsigned rgb, double alpha = 1) {
    return {((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0, alpha};
}

Colour Mix(Colour a, Colour b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// --- the palette (the game's night sky, its silver spinners and their gold bearings) ---
constexpr Colour kSkyTop = Hex(0x3a2184), kSkyBottom = Hex(0x120a33);
constexpr Colour kGlowInner = Hex(0x8f6bff, 0.5), kGlowOuter = Hex(0x8f6bff, 0);
constexpr Colour kShadow = Hex(0x06031a, 0.6);
constexpr Colour kRim = Hex(0x4a4470);
constexpr Colour kSilverLight = Hex(0xf6f5fc), kSilverDark = Hex(0x9d98bd);
constexpr Colour kRecess = Hex(0x2f2a52);
constexpr Colour kGoldLight = Hex(0xffe39c), kGoldDark = Hex(0xc17f25);
constexpr Colour kBearingRing = Hex(0xb27726), kBearingHub = Hex(0xffe6ad);
constexpr Colour kStar = Hex(0xffffff);

// --- the tile ---
constexpr double kTileHalf = 232;  // a 464-unit square from 24 to 488
constexpr double kTileRadius = 104;
constexpr Vec kGlowCentre{256, 236};
constexpr double kGlowRadius = 236;
struct Star {
    double x, y, r, opacity;
};
constexpr std::array<Star, 6> kStars = {{
    {84, 118, 6, 0.9},
    {410, 84, 4.5, 0.8},
    {444, 254, 3.5, 0.6},
    {70, 330, 3.5, 0.55},
    {118, 448, 4.5, 0.7},
    {404, 446, 3.5, 0.5},
}};

// --- the spinner, in its own frame: centred, turned by kTurn degrees clockwise ---
constexpr double kTurn = 15;
constexpr double kLobeDistance = 120;  // lobe centres from the middle
constexpr double kLobeRadius = 74;
constexpr double kFilletRadius = 50;  // the concave curves between two lobes
constexpr double kRimWidth = 9;       // the dark edge around the silver
constexpr Vec kShadowOffset{0, 14};
constexpr double kShadowBlur = 10;  // standard deviation
constexpr double kWeightRecess = 38, kWeightGold = 27;
constexpr double kBearingRecess = 70, kBearingGold = 60, kBearingRingRadius = 36, kBearingHubRadius = 25;
constexpr Vec kSilverFrom{-160, -160}, kSilverTo{160, 160};

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180;

// The lobes point up, down-right and down-left; the fillets sit between them.
Vec Polar(double degrees, double r) { return {r * std::cos(degrees * kDeg), r * std::sin(degrees * kDeg)}; }
Vec Lobe(int i) { return Polar(-90 + 120 * i, kLobeDistance); }

// The fillet circles touch both lobes beside them: their centre is as far from each lobe's
// centre as the two radii together.
double FilletDistance() {
    const double d = kLobeRadius + kFilletRadius, l = kLobeDistance;
    return (l + std::sqrt(4 * d * d - 3 * l * l)) / 2;
}
Vec Fillet(int i) { return Polar(-30 + 120 * i, FilletDistance()); }

double Circle(Vec p, Vec c, double r) { return Length(p - c) - r; }

// The spinner's outline grown by `grow` units (negative: shrunk): the lobes, and the middle
// (a disc through the points where lobe and fillet touch) with the fillets cut out of it.
double SpinnerShape(Vec p, double grow) {
    const double lobe = kLobeRadius + grow, fillet = kFilletRadius - grow;
    const Vec l0 = Lobe(0), f0 = Fillet(0);
    const Vec toFillet = f0 - l0;
    const double k = lobe / Length(toFillet);
    const double hub = Length({l0.x + toFillet.x * k, l0.y + toFillet.y * k});
    double cut = 1e9, lobes = 1e9;
    for (int i = 0; i < 3; ++i) {
        cut = std::min(cut, Circle(p, Fillet(i), fillet));
        lobes = std::min(lobes, Circle(p, Lobe(i), lobe));
    }
    return std::min(lobes, std::max(Length(p) - hub, -cut));
}

double RoundedSquare(Vec p, double half, double radius) {
    const double qx = std::abs(p.x - kCentre) - half + radius, qy = std::abs(p.y - kCentre) - half + radius;
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
}

// From the view to the spinner's frame: SVG's rotate(kTurn, 256, 256), undone.
Vec SpinnerFrame(Vec p) {
    const double c = std::cos(kTurn * kDeg), s = std::sin(kTurn * kDeg);
    const Vec d = p - Vec{kCentre, kCentre};
    return {c * d.x + s * d.y, -s * d.x + c * d.y};
}

// A linear gradient as SVG's: the colour at the projection of p on from..to.
Colour Linear(Vec p, Vec from, Vec to, Colour a, Colour b) {
    const Vec d = to - from, q = p - from;
    return Mix(a, b, (q.x * d.x + q.y * d.y) / (d.x * d.x + d.y * d.y));
}

// A disc's gradient in its bounding box, top left to bottom right (objectBoundingBox).
Colour DiscGradient(Vec p, Vec centre, double r, Colour a, Colour b) {
    return Linear(p, {centre.x - r, centre.y - r}, {centre.x + r, centre.y + r}, a, b);
}

// A pixel's coverage of the inside of a distance field: a box filter one pixel wide.
double Coverage(double distance, double pixel) { return std::clamp(0.5 - distance / pixel, 0.0, 1.0); }

// The same shape blurred by a Gaussian of `sigma` (exact for a straight edge).
double BlurredCoverage(double distance, double sigma) { return 0.5 * std::erfc(distance / (sigma * std::sqrt(2.0))); }

struct Pixel {
    double r = 0, g = 0, b = 0, a = 0;  // premultiplied
    void Over(Colour c, double coverage) {
        const double alpha = c.a * coverage;
        r = c.r * alpha + r * (1 - alpha);
        g = c.g * alpha + g * (1 - alpha);
        b = c.b * alpha + b * (1 - alpha);
        a = alpha + a * (1 - alpha);
    }
};

// One sample of the icon at a point of the view, `pixel` view units wide.
Pixel Shade(Vec p, double pixel) {
    Pixel out;
    const double tile = Coverage(RoundedSquare(p, kTileHalf, kTileRadius), pixel);
    if (tile > 0) {
        out.Over(Linear(p, {256, 24}, {256, 488}, kSkyTop, kSkyBottom), tile);
        out.Over(Mix(kGlowInner, kGlowOuter, Length(p - kGlowCentre) / kGlowRadius), tile);
        for (const Star& s : kStars) {
            Colour c = kStar;
            c.a = s.opacity;
            out.Over(c, Coverage(Circle(p, {s.x, s.y}, s.r), pixel));
        }
    }
    const Vec q = SpinnerFrame(p);
    out.Over(kShadow, BlurredCoverage(SpinnerShape(SpinnerFrame(p - kShadowOffset), 0), kShadowBlur));
    const double outline = SpinnerShape(q, 0);
    if (outline > pixel) return out;  // nothing of the spinner reaches this pixel
    out.Over(kRim, Coverage(outline, pixel));
    out.Over(Linear(q, kSilverFrom, kSilverTo, kSilverLight, kSilverDark), Coverage(SpinnerShape(q, -kRimWidth), pixel));
    for (int i = 0; i < 3; ++i) {
        const Vec c = Lobe(i);
        out.Over(kRecess, Coverage(Circle(q, c, kWeightRecess), pixel));
        out.Over(DiscGradient(q, c, kWeightGold, kGoldLight, kGoldDark), Coverage(Circle(q, c, kWeightGold), pixel));
    }
    const Vec middle{0, 0};
    out.Over(kRecess, Coverage(Circle(q, middle, kBearingRecess), pixel));
    out.Over(DiscGradient(q, middle, kBearingGold, kGoldLight, kGoldDark),
             Coverage(Circle(q, middle, kBearingGold), pixel));
    out.Over(kBearingRing, Coverage(Circle(q, middle, kBearingRingRadius), pixel));
    out.Over(kBearingHub, Coverage(Circle(q, middle, kBearingHubRadius), pixel));
    return out;
}

std::uint8_t Byte(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

}  // namespace

RgbaImage DrawSpinnerIcon(int size) {
    if (size < 1 || size > kMaxIconSize)
        throw std::invalid_argument("icon size " + std::to_string(size) + " is outside 1.." +
                                    std::to_string(kMaxIconSize));
    RgbaImage image;
    image.width = image.height = size;
    image.pixels.resize(static_cast<std::size_t>(size) * size * 4);
    const double pixel = kView / size;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const Pixel p = Shade({(x + 0.5) * pixel, (y + 0.5) * pixel}, pixel);
            std::uint8_t* out = &image.pixels[(static_cast<std::size_t>(y) * size + x) * 4];
            const double a = p.a > 0 ? p.a : 1;  // straight alpha from premultiplied
            out[0] = Byte(p.r / a);
            out[1] = Byte(p.g / a);
            out[2] = Byte(p.b / a);
            out[3] = Byte(p.a);
        }
    }
    return image;
}

void WriteRgbaPng(const std::filesystem::path& file, const RgbaImage& image) {
    if (image.width < 1 || image.height < 1 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        throw std::invalid_argument("icon image: size and pixels do not match");
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&png, file.c_str(), 0, image.pixels.data(), 0, nullptr)) {
        const std::string why = png.message;
        png_image_free(&png);
        throw std::runtime_error("cannot write " + file.string() + ": " + why);
    }
}

}  // namespace tw::icon
