import QtQuick

// One tick of the ring around the brand badge (centre 51, 44): long and bright at every third.
Item {
    id: tick

    required property int index
    readonly property bool major: index % 3 === 0
    readonly property real tick_height: major ? 8 : 5

    x: 51 + 25 * Math.cos(30 * index * Math.PI / 180) - 1
    y: 44 + 25 * Math.sin(30 * index * Math.PI / 180) - (major ? 4 : 2)
    width: 2
    height: tick_height
    opacity: 0.8

    Item {
        width: 2
        height: tick.tick_height
        transform: Rotation {
            origin.x: 1
            origin.y: tick.major ? 4 : 2.5
            angle: 30 * tick.index
        }

        Rectangle {
            anchors.fill: parent
            color: tick.major ? "#CFD7DB" : DashboardTheme.text_dim
        }
    }
}
