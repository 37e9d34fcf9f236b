import QtQuick
import Qt5Compat.GraphicalEffects as Effects

// The glow of one rectangle: a blurred copy of its shape in one colour, without offset. It takes
// the rectangle's place and size and is drawn just before it.
Effects.RectangularGlow {
    property real blur: 0
    property real radius: 0

    glowRadius: blur
    cornerRadius: Math.min(radius, Math.min(width, height) / 2) + glowRadius
    spread: 0
    // A blurred copy of nothing is nothing.
    visible: blur > 0 && width > 0 && height > 0
}
