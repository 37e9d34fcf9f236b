import QtQuick

// Ease-in-out colour change: cubic-bezier(0.42, 0, 0.58, 1).
ColorAnimation {
    easing.type: Easing.Bezier
    easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
}
