/*
 * Holds the shader texts that GlRenderer::Program compiles at run time. A vertex and a fragment
 * source pair up by the names of their varyings: kMeshVs supplies what kMeshFs and kMeshSmearFs
 * read, and kBackdropVs supplies the vUv of the full-window passes. kMeshFs, kParticleFs and
 * kCompositeFs need FINISH, SPRITE or LAYER defined by WithDefine, which inserts it after the
 * first line, so #version has to stay there, directly after the opening parenthesis. Uniforms are
 * looked up by name, so renaming one here breaks its setter without a compile error. Particles and
 * UI write premultiplied colour, which the blending has to expect.
 */
#pragma once
// GLSL ES 3.00 sources of the renderer's programs.
namespace tw::shaders {

// Passes the position on in world space, because the fragment stage subtracts uCamPos and uCenter
// from it. Normals have a matrix of their own, since uneven scale tilts them when they go through
// the model matrix. Take a slope with tangent (1, -1, 0) and normal (1, 1, 0), scaled by 2 in x:
// the tangent becomes (2, -1, 0), and (2, 1, 0) is no longer square to it, while (0.5, 1, 0) is.
// Interpolation between vertices shortens vNormal, so the fragment shaders normalise it again.
inline constexpr const char* kMeshVs = R"(#version 300 es
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
uniform mat4 uModel;
uniform mat4 uViewProj;
uniform mat3 uNormalMat;
out vec3 vWorld;
out vec3 vNormal;
void main() {
    vec4 w = uModel * vec4(aPos, 1.0);
    vWorld = w.xyz;
    vNormal = normalize(uNormalMat * aNormal);
    gl_Position = uViewProj * w;
}
)";

// Metal/roughness shading with a key, a fill and a rim light, and a procedural
// studio environment for reflections, so that metal reads as metal. The finish picks
// how the face takes the light: polished (sharp reflections), brushed and anodised
// (fine grooves around the mesh's axis spread each light into a radial streak), enamel
// (a coloured lacquer under a clear coat). Each finish is its own program, FINISH
// defined to 0 polished, 1 brushed, 2 anodised or 3 enamel: a software rasteriser runs
// every side of a branch, and the finishes share little.
inline constexpr const char* kMeshFs = R"(#version 300 es
precision highp float;
in vec3 vWorld;
in vec3 vNormal;
out vec4 fragColor;
uniform vec3 uCamPos;
uniform vec4 uColor;
uniform float uMetallic;
uniform float uRoughness;
uniform vec3 uEmissive;
uniform vec3 uSkyTop;
uniform vec3 uSkyBottom;
uniform vec3 uCenter;  // the mesh's origin and Y axis, which brushed grooves run around
uniform vec3 uAxis;

const vec3 kKeyDir = normalize(vec3(-0.45, 0.85, -0.35));
const vec3 kKeyCol = vec3(3.2, 3.0, 2.8);
const vec3 kFillDir = normalize(vec3(0.7, 0.35, -0.6));
const vec3 kFillCol = vec3(0.55, 0.65, 1.1);
const vec3 kRimDir = normalize(vec3(0.1, 0.4, 1.0));
const vec3 kRimCol = vec3(1.6, 1.2, 2.2);
const vec3 kTopDir = normalize(vec3(0.3, 0.93, 0.2));

vec3 Environment(vec3 d, float rough) {
    // A dark studio tinted by the scene's sky, with strip lights that metal can show.
    float t = clamp(d.y * 0.5 + 0.5, 0.0, 1.0);
    vec3 c = mix(vec3(0.015, 0.015, 0.025), vec3(0.09, 0.09, 0.12), t) + mix(uSkyBottom, uSkyTop, t) * 0.35;
    float sharp = mix(220.0, 5.0, rough);
    float spread = mix(1.0, 0.35, rough);
    float up = step(0.0, d.y);
    // A long overhead strip, leaning towards the back, so upward faces carry a bright band.
    vec3 stripDir = normalize(vec3(0.0, 0.72, 0.69));
    float across = dot(d, normalize(cross(stripDir, vec3(1.0, 0.0, 0.0))));
    float along = abs(d.x);
    c += vec3(3.0, 2.95, 2.9) * spread * exp(-across * across * sharp * 0.6) * smoothstep(0.9, 0.2, along) * up;
    // A key softbox above left, and a cool fill from the right.
    c += vec3(2.6, 2.5, 2.4) * spread * pow(max(dot(d, normalize(vec3(-0.55, 0.75, 0.2))), 0.0), sharp);
    c += vec3(0.5, 0.7, 1.4) * spread * pow(max(dot(d, normalize(vec3(0.85, 0.3, -0.1))), 0.0), sharp * 0.5);
    // A broad overhead softbox, so faces seen from above read as polished metal.
    c += vec3(1.5, 1.5, 1.6) * spread * pow(max(dot(d, kTopDir), 0.0), sharp * 0.2);
    // Two slanted panels on the ceiling straight above, a wide one and a thin one, with
    // dark gaps around them: a face seen from right above mirrors a bright band across
    // itself instead of one flat tone. q is where the ray meets a ceiling one unit up.
    vec2 q = d.xz / max(d.y, 0.2);
    float soft = 0.003 + 0.25 * rough * rough;
    float a = dot(q, vec2(0.8, 0.6));
    float panels = smoothstep(soft, -soft, abs(a + 0.05) - 0.02) + 0.7 * smoothstep(soft, -soft, abs(a + 0.14) - 0.006);
    panels *= smoothstep(0.6, 0.25, abs(dot(q, vec2(-0.6, 0.8)) + 0.05));
    float gloss = (1.0 - rough) * (1.0 - rough);
    c += vec3(3.6, 3.5, 3.4) * gloss * panels * up;
    // A warm floor bounce and a faint horizon line.
    c += vec3(0.25, 0.12, 0.3) * exp(-abs(d.y + 0.15) * mix(25.0, 4.0, rough));
    return c;
}

float Ggx(float nh, float a) {
    float a2 = a * a;
    float d = nh * nh * (a2 - 1.0) + 1.0;
    return a2 / (3.14159 * d * d);
}

vec3 Light(vec3 n, vec3 v, vec3 l, vec3 col, vec3 albedo, vec3 f0, float rough, float metal) {
    vec3 h = normalize(l + v);
    float nl = max(dot(n, l), 0.0);
    float nv = max(dot(n, v), 0.001);
    float nh = max(dot(n, h), 0.0);
    float a = max(rough * rough, 0.02);
    vec3 f = f0 + (1.0 - f0) * pow(1.0 - max(dot(h, v), 0.0), 5.0);
    float k = (rough + 1.0) * (rough + 1.0) / 8.0;
    float g = (nl / (nl * (1.0 - k) + k)) * (nv / (nv * (1.0 - k) + k));
    vec3 spec = Ggx(nh, a) * g * f / max(4.0 * nl * nv, 0.001);
    vec3 diff = (1.0 - f) * (1.0 - metal) * albedo / 3.14159;
    return (diff + spec) * col * nl;
}

// The streak of a light on grooves running along t: brightest where the half vector
// stands square to the grooves, which on a turned plate is the radius pointing at the light.
// The streak keeps its width (w, the sine of its half angle) whatever the light's tilt.
float Sheen(vec3 t, vec3 n, vec3 v, vec3 l, float w) {
    vec3 h = normalize(l + v);
    float tilt = length(h - n * dot(h, n));
    float th = dot(t, h) / (max(tilt, 0.03) * w);
    return exp(-th * th) * max(dot(n, l), 0.0);
}

void main() {
    vec3 n = normalize(vNormal);
    vec3 v = normalize(uCamPos - vWorld);
    if (dot(n, v) < 0.0) n = -n;
    vec3 albedo = uColor.rgb;
    float rough = clamp(uRoughness, 0.04, 1.0);
#if FINISH == 3
    float metal = 0.0;
#else
    float metal = clamp(uMetallic, 0.0, 1.0);
#endif
    vec3 f0 = mix(vec3(0.04), albedo, metal);
    vec3 r = reflect(-v, n);
    float nv = max(dot(n, v), 0.0);
    vec3 c;
#if FINISH == 1 || FINISH == 2
    // Turned metal: the grooves run around the axis; near the axis they fade out.
    vec3 radial = vWorld - uCenter;
    vec3 t = cross(uAxis, radial);
    float tl = length(t);
    t = t / max(tl, 1e-4);
    float grooves = smoothstep(0.02, 0.12, tl);
    float w = mix(0.03, 0.3, rough);
#if FINISH == 2
    vec3 tint = mix(albedo, vec3(1.0), 0.3);
#else
    vec3 tint = f0;
#endif
    float s = Sheen(t, n, v, kKeyDir, w) * 2.4 + Sheen(t, n, v, kTopDir, w) * 1.6 + Sheen(t, n, v, kFillDir, w) * 0.5;
    c = tint * s * grooves;
    // What is left of a mirror on grooved metal: the studio, blurred, and a soft key.
    float blurred = max(rough, 0.5);
    vec3 fr = f0 + (max(vec3(1.0 - blurred), f0) - f0) * pow(1.0 - nv, 5.0);
    c += Environment(r, blurred) * fr * 0.16;
    c += Light(n, v, kKeyDir, kKeyCol, albedo, f0, blurred, metal) * 0.12;
    c += Light(n, v, kRimDir, kRimCol, albedo, f0, rough, metal);
    // The dye of anodised metal shows in the shade too.
#if FINISH == 2
    c += albedo * (0.04 + 0.12 * max(dot(n, kKeyDir), 0.0));
#endif
    c += Environment(n, 1.0) * albedo * (1.0 - metal) * 0.25;
#else
    c = Light(n, v, kKeyDir, kKeyCol, albedo, f0, rough, metal);
    c += Light(n, v, kFillDir, kFillCol, albedo, f0, rough, metal);
    c += Light(n, v, kRimDir, kRimCol, albedo, f0, rough, metal);
    c += Environment(n, 1.0) * albedo * (1.0 - metal) * 0.25;
#if FINISH == 3
    // Enamel: the lacquer's clear coat mirrors the studio sharply, in white.
    float fc = 0.06 + 0.94 * pow(1.0 - nv, 5.0);
    c = c * (1.0 - fc) + Environment(r, 0.05) * fc;
    vec3 hk = normalize(kKeyDir + v);
    c += vec3(kKeyCol) * 0.5 * pow(max(dot(n, hk), 0.0), 600.0) * max(dot(n, kKeyDir), 0.0);
#else
    vec3 fr = f0 + (max(vec3(1.0 - rough), f0) - f0) * pow(1.0 - nv, 5.0);
    c += Environment(r, rough) * fr * mix(0.6, 1.0, metal);
#endif
#endif
    float rim = pow(1.0 - nv, 3.0);
    c += kRimCol * 0.12 * rim;
    c += uEmissive;
    // Filmic tone curve, then to display gamma.
    c = (c * (2.51 * c + 0.03)) / (c * (2.43 * c + 0.59) + 0.14);
    fragColor = vec4(pow(clamp(c, 0.0, 1.0), vec3(1.0 / 2.2)), uColor.a);
}
)";

// The trail of a spinning body (see SpinBlur): one flat square over the body's top face,
// and for each point of it how much of the last uArc of the turn an arm covered it,
// from the arm's outline (its half width at each radius), weighted to fade along the
// trail. One cheap pass, whatever the speed; it lies behind the body, which stays opaque.
inline constexpr const char* kMeshSmearFs = R"(#version 300 es
precision highp float;
in vec3 vWorld;
in vec3 vNormal;
out vec4 fragColor;
uniform vec4 uColor;    // display colour, and the trail's coverage right behind an arm
uniform vec3 uCenter;   // the body's centre
uniform vec3 uX;        // its first arm's direction
uniform vec3 uZ;        // square to it in the face, pointing along the trail
uniform float uSector;  // radians between two arms
uniform float uArc;     // radians of trail
uniform float uFade;    // how much the trail fades to its end
uniform vec2 uRange;    // the radii of the first and the last outline sample
uniform float uWidth[24];
// The weight of the trail between a and b (radians behind the arm), of the whole trail's.
float Part(float a, float b) {
    a = clamp(a, 0.0, uArc);
    b = clamp(b, 0.0, uArc);
    return ((b - a) - uFade * 0.5 * (b * b - a * a) / uArc) / (uArc * (1.0 - 0.5 * uFade));
}
void main() {
    vec3 d = vWorld - uCenter;
    vec2 p = vec2(dot(d, uX), dot(d, uZ));
    float r = length(p);
    float f = (r - uRange.x) / max(uRange.y - uRange.x, 1e-4) * 23.0;
    if (f <= 0.0 || f >= 23.0) discard;
    int i = int(f);
    float w = mix(uWidth[i], uWidth[min(i + 1, 23)], f - float(i));
    float u = mod(atan(p.y, p.x), uSector);
    // The arm behind which the point lies, and the next one ahead, which reaches it
    // only if it is wider than the gap left.
    float c = Part(u - w, u + w) + Part(u - uSector - w, u - uSector + w);
    if (c < 0.004) discard;
    vec3 n = normalize(vNormal);
    fragColor = vec4(uColor.rgb * (0.7 + 0.3 * abs(n.y)), uColor.a * min(c, 1.0));
}
)";

// Covers the window with one triangle and no vertex buffer; the draw must supply three vertices.
// Ids 0, 1 and 2 give p = (0, 0), (2, 0) and (0, 2), so the corners land at (-1, -1), (3, -1) and
// (-1, 3). The long side passes through (1, 1), so the whole window is inside, and vUv runs from 0
// to 1 over the visible part. Depth comes out at 1, the far plane, so against a depth buffer
// cleared to 1 it passes GL_LEQUAL but fails GL_LESS.
inline constexpr const char* kBackdropVs = R"(#version 300 es
out vec2 vUv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    vUv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 1.0, 1.0);
}
)";

// A deep space gradient with a faint nebula and two layers of stars.
inline constexpr const char* kBackdropFs = R"(#version 300 es
precision highp float;
in vec2 vUv;
out vec4 fragColor;
uniform vec3 uTop;
uniform vec3 uBottom;
uniform vec2 uResolution;
uniform float uTime;

float Hash(vec2 p) {
    p = fract(p * vec2(123.34, 456.21));
    p += dot(p, p + 45.32);
    return fract(p.x * p.y);
}
float Noise(vec2 p) {
    vec2 i = floor(p), f = fract(p);
    f = f * f * (3.0 - 2.0 * f);
    return mix(mix(Hash(i), Hash(i + vec2(1, 0)), f.x), mix(Hash(i + vec2(0, 1)), Hash(i + vec2(1, 1)), f.x), f.y);
}
float Stars(vec2 px, float cell, float density) {
    vec2 g = floor(px / cell);
    vec2 f = fract(px / cell) - 0.5;
    float h = Hash(g);
    if (h > density) return 0.0;
    vec2 o = vec2(Hash(g + 3.1), Hash(g + 7.7)) - 0.5;
    float d = length(f - o * 0.7);
    float twinkle = 0.75 + 0.25 * sin(uTime * (1.0 + h * 3.0) + h * 40.0);
    return smoothstep(0.12, 0.0, d) * twinkle * (0.4 + 0.6 * Hash(g + 1.3));
}
void main() {
    vec3 c = mix(uBottom, uTop, smoothstep(0.0, 1.0, vUv.y));
    vec2 px = vUv * uResolution;
    float scale = max(uResolution.y, 1.0) / 960.0;
    float n = Noise(px / (260.0 * scale)) * 0.6 + Noise(px / (110.0 * scale)) * 0.4;
    c += vec3(0.22, 0.08, 0.35) * pow(n, 3.0) * 0.9;
    c += vec3(0.05, 0.12, 0.25) * pow(Noise(px / (180.0 * scale) + 17.0), 4.0);
    float s = Stars(px, 22.0 * scale, 0.10) + Stars(px + 11.0, 57.0 * scale, 0.22) * 1.4;
    c += vec3(0.9, 0.92, 1.0) * s;
    fragColor = vec4(c, 1.0);
}
)";

// Camera-facing sprites, one instance each; the sprite shapes are drawn by maths.
inline constexpr const char* kParticleVs = R"(#version 300 es
layout(location = 0) in vec2 aCorner;
layout(location = 1) in vec4 aPosSize;
layout(location = 2) in vec4 aColor;
layout(location = 3) in float aRotation;
layout(location = 4) in float aVariant;
uniform mat4 uViewProj;
uniform vec3 uRight;
uniform vec3 uUp;
out vec2 vUv;
out vec4 vColor;
out float vVariant;
void main() {
    float c = cos(aRotation), s = sin(aRotation);
    vec2 r = vec2(c * aCorner.x - s * aCorner.y, s * aCorner.x + c * aCorner.y);
    vec3 world = aPosSize.xyz + (uRight * r.x + uUp * r.y) * aPosSize.w;
    vUv = aCorner;
    vColor = aColor;
    vVariant = aVariant;
    gl_Position = uViewProj * vec4(world, 1.0);
}
)";

inline constexpr const char* kParticleFs = R"(#version 300 es
precision mediump float;
in vec2 vUv;
in vec4 vColor;
in float vVariant;
out vec4 fragColor;
float Hex(vec2 p) {
    p = abs(p);
    return max(p.x * 0.866 + p.y * 0.5, p.y);
}
// Distance to the outline of an upright equilateral triangle (negative inside).
float Tri(vec2 p, float r) {
    float d = max(-p.y, max(dot(p, vec2(0.866, 0.5)), dot(p, vec2(-0.866, 0.5))));
    return d - r * 0.5;
}
float Line(float d, float k) { return exp(-d * d * k); }
float Seg(vec2 p, vec2 a, vec2 b) {
    vec2 pa = p - a, ba = b - a;
    return length(pa - ba * clamp(dot(pa, ba) / dot(ba, ba), 0.0, 1.0));
}
float Hash(float x) {  // cheap arithmetic noise, no sine
    x = fract(x * 0.1031);
    x *= x + 33.33;
    return fract(x * (x + x));
}
void main() {
    vec2 p = vUv;
    float r = length(p);
    float a = 0.0;
#if SPRITE == 0  // soft dot
        a = exp(-r * r * 5.0) - 0.0067;
#elif SPRITE == 1  // spark streak
        a = exp(-p.x * p.x * 60.0) * (1.0 - smoothstep(0.2, 1.0, abs(p.y))) + exp(-r * r * 18.0) * 0.6;
#elif SPRITE == 2  // ring
        float d = (r - 0.7) * 9.0;
        a = exp(-d * d) + exp(-r * r * 20.0) * 0.15;
#elif SPRITE == 3  // hexagon outline
        float h = Hex(p);
        float d = (h - 0.7) * 12.0;
        a = exp(-d * d) + (1.0 - smoothstep(0.0, 0.7, h)) * 0.12;
#elif SPRITE == 4  // four-pointed star
        a = exp(-abs(p.x * p.y) * 60.0 - r * 2.5) + exp(-r * r * 12.0) * 0.7;
#elif SPRITE == 5  // a rune: a circle with cross strokes
        float d = (r - 0.75) * 14.0, q = p.y - 0.3 * p.x;
        float ring = exp(-d * d);
        float strokes = max(exp(-p.x * p.x * 120.0), exp(-q * q * 120.0)) * step(r, 0.75);
        a = max(ring, strokes);
#elif SPRITE == 6  // an electric bolt: a bowed, jagged arc along y, its jags from the variant
        float seed = vVariant * 23.0;
        float k = (p.y + 1.0) * 3.5;
        float i = floor(k);
        float j = mix(Hash(i + seed), Hash(i + 1.0 + seed), fract(k)) * 2.0 - 1.0;
        float k2 = (p.y + 1.0) * 9.0;
        float i2 = floor(k2);
        float j2 = mix(Hash(i2 + seed + 7.0), Hash(i2 + seed + 8.0), fract(k2)) * 2.0 - 1.0;
        float env = 1.0 - p.y * p.y;
        float d = p.x - (0.3 * j + 0.08 * j2 + 0.25 * (vVariant - 0.5)) * env;
        a = (Line(d, 900.0) + Line(d, 60.0) * 0.35) * (1.0 - smoothstep(0.8, 1.0, abs(p.y)));
#elif SPRITE == 7  // an orb: a sphere lit at its rim, faint inside
        float r2 = r * r;
        a = (0.08 + 0.7 * r2 * r2 * r2 * r) * (1.0 - smoothstep(0.9, 1.0, r));
#elif SPRITE == 8  // a magic circle: three rings, a hexagram and ticks between the outer rings
        float ang = atan(p.y, p.x) * 3.8197;  // 24 ticks
        float tick = Line(fract(ang) - 0.5, 60.0) * step(0.8, r) * step(r, 0.9);
        float star = max(Line(Tri(p, 0.78), 1500.0), Line(Tri(-p, 0.78), 1500.0));
        a = Line(r - 0.94, 1500.0) + Line(r - 0.78, 1800.0) + 0.7 * Line(r - 0.36, 1500.0) + 0.8 * star + 0.6 * tick;
#elif SPRITE == 9  // a healing cross
        float v = (1.0 - smoothstep(0.16, 0.24, abs(p.x))) * (1.0 - smoothstep(0.62, 0.7, abs(p.y)));
        float h = (1.0 - smoothstep(0.16, 0.24, abs(p.y))) * (1.0 - smoothstep(0.62, 0.7, abs(p.x)));
        a = max(v, h) + exp(-r * r * 4.0) * 0.25;
#elif SPRITE == 10  // an upright glyph, one of four, chosen by the variant
        int g = int(vVariant * 4.0);
        float d;
        if (g == 0) {          // a stem with two branches
            d = min(Seg(p, vec2(-0.2, -0.75), vec2(-0.2, 0.75)),
                    min(Seg(p, vec2(-0.2, 0.55), vec2(0.35, 0.25)), Seg(p, vec2(-0.2, 0.15), vec2(0.35, -0.15))));
        } else if (g == 1) {   // a diamond on a stem
            d = min(min(Seg(p, vec2(0.0, 0.75), vec2(0.38, 0.2)), Seg(p, vec2(0.38, 0.2), vec2(0.0, -0.35))),
                    min(min(Seg(p, vec2(0.0, -0.35), vec2(-0.38, 0.2)), Seg(p, vec2(-0.38, 0.2), vec2(0.0, 0.75))),
                        Seg(p, vec2(0.0, -0.35), vec2(0.0, -0.75))));
        } else if (g == 2) {   // a stem with a fork on top
            d = min(Seg(p, vec2(0.0, -0.75), vec2(0.0, 0.75)),
                    min(Seg(p, vec2(0.0, 0.05), vec2(-0.4, 0.6)), Seg(p, vec2(0.0, 0.05), vec2(0.4, 0.6))));
        } else {               // an hourglass between two bars
            d = min(min(Seg(p, vec2(-0.35, 0.7), vec2(0.35, -0.7)), Seg(p, vec2(0.35, 0.7), vec2(-0.35, -0.7))),
                    min(Seg(p, vec2(-0.35, 0.7), vec2(0.35, 0.7)), Seg(p, vec2(-0.35, -0.7), vec2(0.35, -0.7))));
        }
        a = Line(d, 500.0) + Line(d, 40.0) * 0.3;
#else  // a triangle outline
        float t = Tri(p, 0.85);
        a = Line(t, 500.0) + (1.0 - smoothstep(-0.1, 0.0, t)) * 0.12;
#endif
    a = clamp(a, 0.0, 1.0) * vColor.a;
    if (a < 0.004) discard;  // nothing to add: skip the blend (the quads are mostly empty)
    fragColor = vec4(vColor.rgb * a, a);
}
)";

// The frame put together in the window in one pass: the resolved meshes (their colour
// premultiplied by their coverage, over a clear of nothing), the cached backdrop under
// them, and, with LAYER, the particles' half-size layer over them, filtered up.
inline constexpr const char* kCompositeFs = R"(#version 300 es
precision mediump float;
in vec2 vUv;
out vec4 fragColor;
uniform sampler2D uScene;
uniform sampler2D uBackdrop;
#if LAYER
uniform sampler2D uLayer;
#endif
void main() {
    ivec2 at = ivec2(gl_FragCoord.xy);  // the scene and the backdrop are the window's size
    vec4 scene = texelFetch(uScene, at, 0);
    vec3 c = scene.rgb + (1.0 - scene.a) * texelFetch(uBackdrop, at, 0).rgb;
#if LAYER
    vec4 glow = texture(uLayer, vUv);
    c = glow.rgb + (1.0 - glow.a) * c;
#endif
    fragColor = vec4(c, 1.0);
}
)";

// A picture's soft edge: the alpha by which what was drawn is multiplied (blending
// ZERO, SRC_ALPHA), 1 inside and falling to 0 towards an ellipse touching the edges.
inline constexpr const char* kFadeFs = R"(#version 300 es
precision highp float;
in vec2 vUv;
out vec4 fragColor;
uniform float uFade;
void main() {
    float d = length(vUv * 2.0 - 1.0);
    fragColor = vec4(0.0, 0.0, 0.0, 1.0 - smoothstep(1.0 - uFade, 1.0, d));
}
)";

// UI: rounded rectangles by signed distance, text glyphs from the atlas, and pictures
// (rounded rectangles that show a sprite's texture).
inline constexpr const char* kUiVs = R"(#version 300 es
layout(location = 0) in vec2 aPos;      // pixels
layout(location = 1) in vec2 aLocal;    // pixels from the rectangle's centre, or atlas uv for glyphs
layout(location = 2) in vec4 aColor;
layout(location = 3) in vec4 aShape;    // half width, half height, corner radius, mode (0 panel, 1 glyph, 2 picture)
layout(location = 4) in vec2 aUv;       // a picture's texture coordinate
uniform vec2 uScreen;
out vec2 vLocal;
out vec4 vColor;
out vec4 vShape;
out vec2 vUv;
void main() {
    vLocal = aLocal;
    vColor = aColor;
    vShape = aShape;
    vUv = aUv;
    vec2 ndc = vec2(aPos.x / uScreen.x * 2.0 - 1.0, 1.0 - aPos.y / uScreen.y * 2.0);
    gl_Position = vec4(ndc, 0.0, 1.0);
}
)";

// The mode is tested by ranges because it arrives as an interpolated float. Glyphs carry atlas
// coordinates in vLocal, so they skip the distance. For the others d is the distance to the
// rounded outline, negative inside, and 0.5 - d spreads the edge over one pixel. With half size 50
// x 20 and radius 8, the point (50, 0) has q = (8, -12), d = 0 and a = 0.5; (49, 0) gives 1, and
// the corner (50, 20) gives d = 3.3 and 0. The radius is capped at the smaller half, so an
// oversized one makes a square a circle.
inline constexpr const char* kUiFs = R"(#version 300 es
// highp: the rounded panels' distance is in pixels, and at mediump (16-bit on many GPUs
// and in llvmpipe) length() overflows past 256, which cut large circles square.
precision highp float;
in vec2 vLocal;
in vec4 vColor;
in vec4 vShape;
in vec2 vUv;
out vec4 fragColor;
uniform sampler2D uAtlas;
uniform sampler2D uPicture;  // premultiplied alpha
void main() {
    float a;
    if (vShape.w > 0.5 && vShape.w < 1.5) {
        a = texture(uAtlas, vLocal).r;
    } else {
        vec2 half_ = vShape.xy;
        float rad = min(vShape.z, min(half_.x, half_.y));
        vec2 q = abs(vLocal) - half_ + rad;
        float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - rad;
        a = clamp(0.5 - d, 0.0, 1.0);
    }
    a *= vColor.a;
    if (vShape.w > 1.5) {
        // A picture: its texture tinted by the colour, cut by the rounded corners.
        vec4 t = texture(uPicture, vUv);
        fragColor = vec4(t.rgb * vColor.rgb, t.a) * a;
        return;
    }
    fragColor = vec4(vColor.rgb * a, a);
}
)";

}  // namespace tw::shaders
