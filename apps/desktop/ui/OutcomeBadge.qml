import QtQuick

// A pill with a check mark and a short status word.
Rectangle {
    id: badge

    property string status: "COMPLETED"

    color: "#0C210E"
    border.width: 1
    border.color: "#4CE52B"
    radius: 18

    Rectangle {
        x: 6
        y: 5
        width: 20
        height: 20
        radius: 10
        color: DashboardTheme.accent

        PlainText {
            width: 20
            height: 20
            text: "✓"
            font.pixelSize: 14
            font.weight: 900
            color: "#031004"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
    PlainText {
        x: 33
        width: badge.width - 38
        height: badge.height
        text: badge.status
        font.pixelSize: 9
        font.weight: 800
        color: DashboardTheme.text_primary
        verticalAlignment: Text.AlignVCenter
    }
}
