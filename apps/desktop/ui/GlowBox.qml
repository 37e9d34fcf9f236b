import QtQuick

// A rectangle with a glow drawn under it. Children lie on the rectangle.
Item {
    id: box

    property alias color: face.color
    property alias radius: face.radius
    property alias border: face.border
    property color glow_color: "transparent"
    property real glow_blur: 0
    default property alias content: face.data

    DropGlow {
        anchors.fill: parent
        radius: face.radius
        color: box.glow_color
        blur: box.glow_blur
    }
    Rectangle {
        id: face
        anchors.fill: parent
    }
}
