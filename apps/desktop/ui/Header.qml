import QtQuick
import kiv.ui

// The header band: the logo badge with its tick ring and glyphs, the brand, the tagline and the
// notice line, the four quick buttons, the divider and the five navigation tabs. It raises the
// buttons' actions and asks for page switches; it keeps no state of its own.
Item {
    id: header

    property string notice_text
    property bool emergency_stop
    property string voice_button_text
    property bool demo_mode
    property string current_page
    property real voice_button_sheen_x: -90
    property real sync_button_sheen_x: -90
    property real refresh_button_sheen_x: -90
    property real motion_button_sheen_x: -90
    readonly property bool voice_button_hovered: voice_button.hovered
    readonly property bool sync_button_hovered: sync_button.hovered
    readonly property bool refresh_button_hovered: refresh_button.hovered
    readonly property bool motion_button_hovered: motion_button.hovered

    signal voice_clicked()
    signal sync_clicked()
    signal refresh_clicked()
    signal motion_clicked()
    signal page_chosen(string page)

    width: 1440
    height: 900

    Item {
        objectName: "logo_badge"
        x: 22
        y: 15
        width: 58
        height: 58

        DropGlow {
            anchors.fill: parent
            radius: 29
            color: "#2C3438"
            blur: 10
        }
        GradientBox {
            anchors.fill: parent
            radius: 29
            radial: true
            border_width: 3
            border_color: DashboardTheme.text_grey
            stops: [[0, "#161B1E"], [0.7, "#0A0D0F"]]
        }
    }
    Repeater {
        model: 12

        RingTick {}
    }
    VectorPath {
        objectName: "logo_glyph_upper"
        x: 35
        y: 28
        width: 32
        height: 32
        commands: "M 6 4 L 26 4 L 16 16 Z"
        fill: DashboardTheme.accent
        stroke: "#C5FFAD"
        stroke_width: 0.8
    }
    VectorPath {
        objectName: "logo_glyph_lower"
        x: 35
        y: 28
        width: 32
        height: 32
        commands: "M 16 16 L 6 28 L 26 28 Z"
        fill: DashboardTheme.accent
        stroke: "#C5FFAD"
        stroke_width: 0.8
    }
    Rectangle {
        objectName: "logo_core"
        x: 46
        y: 39
        width: 10
        height: 10
        radius: 5
        color: DashboardTheme.surface
        border.width: 1
        border.color: DashboardTheme.accent
    }
    PlainText {
        objectName: "brand_title"
        x: 94
        y: 8
        text: "KIV"
        font.pixelSize: 43
        font.weight: 900
        color: DashboardTheme.accent
    }
    PlainText {
        objectName: "brand_subtitle"
        x: 98
        y: 51
        text: "AI ASSISTANT"
        font.pixelSize: 11
        font.weight: 800
        font.letterSpacing: 2
        color: DashboardTheme.text_primary
    }
    PlainText {
        objectName: "header_tagline"
        x: 1110
        y: 14
        width: 300
        text: "ALWAYS HERE. ALWAYS EVOLVING."
        font.pixelSize: 10
        font.weight: 800
        color: DashboardTheme.text_primary
        horizontalAlignment: Text.AlignRight
    }
    PlainText {
        objectName: "notice_line"
        x: 1110
        y: 32
        width: 300
        text: header.notice_text
        // Shrinks before it is cut: the device's name and the last error come from outside.
        font.pixelSize: 9
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 7
        color: header.emergency_stop ? DashboardTheme.danger : DashboardTheme.text_secondary
        horizontalAlignment: Text.AlignRight
        elide: Text.ElideRight
    }
    Item {
        visible: !header.demo_mode

        GlowButton {
            id: voice_button
            objectName: "voice_button"
            x: 1062
            y: 50
            width: 70
            height: 20
            label: header.voice_button_text
            sheen_x: header.voice_button_sheen_x
            shadow_color: header.emergency_stop ? "#7E1725" : "#286C20"
            fill: header.emergency_stop ? "#21090D" : "#09160B"
            hover_fill: header.emergency_stop ? "#421016" : "#17371A"
            border_color: header.emergency_stop ? DashboardTheme.danger : DashboardTheme.accent
            label_color: header.emergency_stop ? "#FF8B98" : DashboardTheme.accent
            onClicked: header.voice_clicked()
        }
    }
    Item {
        visible: !header.demo_mode

        GlowButton {
            id: sync_button
            objectName: "sync_button"
            x: 1140
            y: 50
            width: 70
            height: 20
            label: "SYNC"
            sheen_x: header.sync_button_sheen_x
            onClicked: header.sync_clicked()
        }
    }
    Item {
        visible: !header.demo_mode

        GlowButton {
            id: refresh_button
            objectName: "refresh_button"
            x: 1218
            y: 50
            width: 70
            height: 20
            label: "REFRESH"
            sheen_x: header.refresh_button_sheen_x
            onClicked: header.refresh_clicked()
        }
    }
    Item {
        visible: !header.demo_mode

        GlowButton {
            id: motion_button
            objectName: "motion_button"
            x: 1296
            y: 50
            width: 70
            height: 20
            label: "MOTION"
            sheen_x: header.motion_button_sheen_x
            onClicked: header.motion_clicked()
        }
    }
    Item {
        objectName: "header_divider"
        x: 350
        y: 76
        width: 1060
        height: 1
        opacity: 0.8

        Rectangle {
            anchors.fill: parent
            color: "#347B2A"
        }
    }
    Repeater {
        model: ["VOICE", "AGENTS", "DEVICES", "TASKS", "SETTINGS"]

        NavTab {
            required property int index
            required property string modelData

            x: 365 + 90 * index
            y: 16
            tab_width: 82
            tab_height: 53
            label: modelData
            selected: header.current_page === modelData
            onClicked: header.page_chosen(modelData)
        }
    }
}
