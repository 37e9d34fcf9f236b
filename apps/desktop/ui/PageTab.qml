import QtQuick

// A page tab of the bottom strip: a glyph over its page name on a glowing face, with an indicator
// bar that grows to 42 px while selected, or 28 px while hovered.
Item {
    id: tab

    property string glyph
    property string page
    property bool selected: false
    readonly property bool hovered: touch.containsMouse
    readonly property real target_width: selected ? 42 : hovered ? 28 : 0
    property real indicator_width: target_width
    property real indicator_x: (78 - target_width) / 2

    signal clicked()

    width: 78
    height: 75

    Behavior on indicator_width { EaseOut { duration: 180 } }
    Behavior on indicator_x { EaseOut { duration: 180 } }

    GlowBox {
        id: face
        anchors.fill: parent
        radius: 12
        color: tab.hovered || tab.selected ? "#102816" : "#071009"
        border.width: tab.selected ? 2 : 1
        border.color: tab.selected ? DashboardTheme.accent : tab.hovered ? "#3C9E2A" : "#1C4D20"
        glow_color: DashboardTheme.accent
        glow_blur: tab.hovered || tab.selected ? 12 : 2

        Behavior on color { EaseOutColor { duration: 180 } }
        Behavior on border.color { EaseOutColor { duration: 180 } }
        Behavior on glow_blur { EaseOut { duration: 180 } }

        PlainText {
            y: 7
            width: 78
            height: 31
            text: tab.glyph
            font.pixelSize: 25
            font.weight: 800
            color: DashboardTheme.accent
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        PlainText {
            y: 38
            width: 78
            height: 17
            text: tab.page
            font.pixelSize: 9
            font.weight: 800
            color: tab.selected || tab.hovered ? DashboardTheme.text_primary : DashboardTheme.text_secondary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        GlowBox {
            x: tab.indicator_x
            y: 71
            width: tab.indicator_width
            height: 2
            radius: 1
            color: DashboardTheme.accent
            glow_color: DashboardTheme.accent
            glow_blur: 6
        }
        MouseArea {
            id: touch
            width: 78
            height: 75
            hoverEnabled: true
            onClicked: tab.clicked()
        }
    }
}
