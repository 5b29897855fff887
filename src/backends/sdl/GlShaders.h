#pragma once
// GLSL ES 3.00 sources of the renderer's programs.
namespace tw::shaders {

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
// studio environment for reflections, so that metal reads as metal.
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

const vec3 kKeyDir = normalize(vec3(-0.45, 0.85, -0.35));
const vec3 kKeyCol = vec3(3.2, 3.0, 2.8);
const vec3 kFillDir = normalize(vec3(0.7, 0.35, -0.6));
const vec3 kFillCol = vec3(0.55, 0.65, 1.1);
const vec3 kRimDir = normalize(vec3(0.1, 0.4, 1.0));
const vec3 kRimCol = vec3(1.6, 1.2, 2.2);

vec3 Environment(vec3 d, float rough) {
    // A dark studio tinted by the scene's sky, with strip lights that metal can show.
    float t = clamp(d.y * 0.5 + 0.5, 0.0, 1.0);
    vec3 c = mix(vec3(0.015, 0.015, 0.025), vec3(0.09, 0.09, 0.12), t) + mix(uSkyBottom, uSkyTop, t) * 0.35;
    float sharp = mix(220.0, 5.0, rough);
    float spread = mix(1.0, 0.35, rough);
    // A long overhead strip, leaning towards the back, so upward faces carry a bright band.
    vec3 stripDir = normalize(vec3(0.0, 0.72, 0.69));
    float across = dot(d, normalize(cross(stripDir, vec3(1.0, 0.0, 0.0))));
    float along = abs(d.x);
    c += vec3(3.0, 2.95, 2.9) * spread * exp(-across * across * sharp * 0.6) * smoothstep(0.9, 0.2, along) * step(0.0, d.y);
    // A key softbox above left, and a cool fill from the right.
    c += vec3(2.6, 2.5, 2.4) * spread * pow(max(dot(d, normalize(vec3(-0.55, 0.75, 0.2))), 0.0), sharp);
    c += vec3(0.5, 0.7, 1.4) * spread * pow(max(dot(d, normalize(vec3(0.85, 0.3, -0.1))), 0.0), sharp * 0.5);
    // A broad overhead softbox, so faces seen from above read as polished metal.
    c += vec3(1.5, 1.5, 1.6) * spread * pow(max(dot(d, normalize(vec3(0.3, 0.93, 0.2))), 0.0), sharp * 0.2);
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

void main() {
    vec3 n = normalize(vNormal);
    vec3 v = normalize(uCamPos - vWorld);
    if (dot(n, v) < 0.0) n = -n;
    vec3 albedo = uColor.rgb;
    float rough = clamp(uRoughness, 0.04, 1.0);
    float metal = clamp(uMetallic, 0.0, 1.0);
    vec3 f0 = mix(vec3(0.04), albedo, metal);
    vec3 c = Light(n, v, kKeyDir, kKeyCol, albedo, f0, rough, metal);
    c += Light(n, v, kFillDir, kFillCol, albedo, f0, rough, metal);
    c += Light(n, v, kRimDir, kRimCol, albedo, f0, rough, metal);
    vec3 r = reflect(-v, n);
    float nv = max(dot(n, v), 0.0);
    vec3 fr = f0 + (max(vec3(1.0 - rough), f0) - f0) * pow(1.0 - nv, 5.0);
    c += Environment(r, rough) * fr * mix(0.6, 1.0, metal);
    c += Environment(n, 1.0) * albedo * (1.0 - metal) * 0.25;
    float rim = pow(1.0 - nv, 3.0);
    c += kRimCol * 0.12 * rim;
    c += uEmissive;
    // Filmic tone curve, then to display gamma.
    c = (c * (2.51 * c + 0.03)) / (c * (2.43 * c + 0.59) + 0.14);
    fragColor = vec4(pow(clamp(c, 0.0, 1.0), vec3(1.0 / 2.2)), uColor.a);
}
)";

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
uniform mat4 uViewProj;
uniform vec3 uRight;
uniform vec3 uUp;
out vec2 vUv;
out vec4 vColor;
void main() {
    float c = cos(aRotation), s = sin(aRotation);
    vec2 r = vec2(c * aCorner.x - s * aCorner.y, s * aCorner.x + c * aCorner.y);
    vec3 world = aPosSize.xyz + (uRight * r.x + uUp * r.y) * aPosSize.w;
    vUv = aCorner;
    vColor = aColor;
    gl_Position = uViewProj * vec4(world, 1.0);
}
)";

inline constexpr const char* kParticleFs = R"(#version 300 es
precision mediump float;
in vec2 vUv;
in vec4 vColor;
out vec4 fragColor;
uniform int uSprite;
float Hex(vec2 p) {
    p = abs(p);
    return max(p.x * 0.866 + p.y * 0.5, p.y);
}
void main() {
    vec2 p = vUv;
    float r = length(p);
    float a = 0.0;
    if (uSprite == 0) {        // soft dot
        a = exp(-r * r * 5.0) - 0.0067;
    } else if (uSprite == 1) { // spark streak
        a = exp(-p.x * p.x * 60.0) * (1.0 - smoothstep(0.2, 1.0, abs(p.y))) + exp(-r * r * 18.0) * 0.6;
    } else if (uSprite == 2) { // ring
        a = exp(-pow((r - 0.7) * 9.0, 2.0)) + exp(-r * r * 20.0) * 0.15;
    } else if (uSprite == 3) { // hexagon outline
        float h = Hex(p);
        a = exp(-pow((h - 0.7) * 12.0, 2.0)) + (1.0 - smoothstep(0.0, 0.7, h)) * 0.12;
    } else if (uSprite == 4) { // four-pointed star
        a = exp(-abs(p.x * p.y) * 60.0 - r * 2.5) + exp(-r * r * 12.0) * 0.7;
    } else {                   // a rune: a circle with cross strokes
        float ring = exp(-pow((r - 0.75) * 14.0, 2.0));
        float strokes = max(exp(-p.x * p.x * 120.0), exp(-pow(p.y - 0.3 * p.x, 2.0) * 120.0)) * step(r, 0.75);
        a = max(ring, strokes);
    }
    a = clamp(a, 0.0, 1.0) * vColor.a;
    fragColor = vec4(vColor.rgb * a, a);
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

} // namespace tw::shaders
