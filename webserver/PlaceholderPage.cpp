/*
 * Lays out a fixed page with a background, a titled panel, a message and an Exit button, all in
 * the constructor. The one action is the button's click, which ends the session through the web
 * application.
 */
#include "PlaceholderPage.h"

#include "WebApplication.h"

TIWPlaceholderForm::TIWPlaceholderForm(webframework::WebApplication& owner)
    : AppForm(owner)
{
    title = "Quorvel Lab Web - Kinetra Edition";
    width = 575;
    height = 488;

    IWImage1.picture = "background.jpg";
    IWImage1.align = webframework::Align::client;

    IWRegion1.left = 48;
    IWRegion1.top = 40;
    IWRegion1.width = 440;
    IWRegion1.height = 313;
    IWRegion1.color = webframework::colors::whiteSmoke;
    IWRegion1.borderWidth = 1;

    IWRectangle1.align = webframework::Align::top;
    IWRectangle1.height = 20;
    IWRectangle1.text = "Select Kinetra Device";
    IWRectangle1.color = webframework::colors::deepSkyBlue;
    IWRectangle1.font.bold = true;
    IWRectangle1.font.color = webframework::colors::white;

    IWLabel1.left = 24;
    IWLabel1.top = 56;
    IWLabel1.caption = "The device list is not available yet.";

    // Measured within the panel, its parent: the right edge is at 352 + 75 = 427 of 440 and the
    // bottom at 272 + 25 = 297 of 313.
    IWbtnExit.left = 352;
    IWbtnExit.top = 272;
    IWbtnExit.width = 75;
    IWbtnExit.height = 25;
    IWbtnExit.caption = "Exit";
    IWbtnExit.hint = "Ends the current Session";
    // Capturing this is sound because the button is a member of the form.
    IWbtnExit.onClick = [this] { IWbtnExitClick(); };
}

void TIWPlaceholderForm::IWbtnExitClick()
{
    try {
        webApplication().terminate("Quorvel Lab Web - Session Closed");
    } catch (...) {
        // Ending the session failed: the page stays.
    }
}
