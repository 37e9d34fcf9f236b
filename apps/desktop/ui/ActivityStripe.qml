import QtQuick
import kiv.ui

// An activity spinner: a quarter arc over a dim ring, turning 9° every 24 ms while active. The
// angle is a real (double) that only grows and is never reduced; the toolkit's transforms hold
// single-precision angles, so it is handed the angle modulo 360, taken exactly.
Item {
    id: stripe

    property bool active: true
    property real angle: 0

    Ticker {
        objectName: "spin_timer"
        interval: 24
        running: stripe.active && !DashboardStyle.low_motion_enabled
        onTriggered: stripe.angle += 9
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"

        Rectangle {
            x: 2
            y: 2
            width: stripe.width - 4
            height: stripe.height - 4
            color: "transparent"
            border.width: 2
            border.color: "#173C1A"
            radius: stripe.width / 2
        }
        Item {
            objectName: "spinner_rotor"
            width: stripe.width
            height: stripe.height
            rotation: stripe.angle % 360

            VectorPath {
                width: stripe.width
                height: stripe.height
                commands: "M 50 5 Q 68.6396 5 81.8198 18.1802 Q 95 31.3604 95 50"
                stroke: DashboardTheme.accent
                stroke_width: 5
            }
        }
    }
}
