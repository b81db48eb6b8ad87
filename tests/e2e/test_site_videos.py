"""Videos of the site workspace on « Mes vidéos », driven with real clicks: published from their card
to two accounts and followed to « Publiée le », sent to the TikTok app, saved through the native save
dialog, deleted."""
import os
import subprocess

from harness import DesktopTest, wait_for


class SiteVideosTest(DesktopTest):

    def setUp(self):
        super().setUp()
        # Signed storage addresses are https: the stand-in's TLS listener on the certificate the build trusts.
        self.desktop.start_tls_gateway()
        self.sign_in_offline()

    def text(self, driver, selector):
        return driver.execute_script(
            "const el = document.querySelector(arguments[0]); return el ? el.innerText : ''", selector)

    def present(self, driver, selector):
        return driver.execute_script("return document.querySelector(arguments[0]) !== null", selector)

    def sheet_open(self, driver):
        return driver.execute_script("return document.getElementById('publish-dialog').open")

    def save_dialog(self):
        """The native save dialog (GTK names it after the program), with the keyboard's focus: the test
        display has no window manager to give it."""
        dialog = self.desktop.native_window("^zentoria-desktop$")
        self.desktop.xdotool("windowfocus", "--sync", dialog)
        return dialog

    def keys(self, *keys):
        for key in keys:
            self.desktop.xdotool("key", key)

    def test_a_site_video_published_from_its_card_saved_and_deleted(self):
        driver = self.start()
        wait_for(lambda: driver.execute_script("return !document.getElementById('app').hidden"), what="app shown")
        self.click(driver, '#bar-filters a.pill[href="#videos"]')
        card = '.clip-card[data-site-video="out_teaser"]'
        wait_for(lambda: self.present(driver, card), timeout=30, what="the site video's card")
        self.shot("site_video_card")

        # « Publier » on the card opens the sheet on the workspace video.
        self.click(driver, card + " [data-site-publish]")
        wait_for(lambda: self.sheet_open(driver), what="sheet open")
        self.assertEqual(self.text(driver, "#publish-clip"), "Teaser : la collection arrive")
        wait_for(lambda: self.present(driver, '[data-row="acc_youtube"] [data-act="publishNow"]'), what="account rows")
        self.click(driver, '[data-row="acc_youtube"] [data-act="publishNow"]')
        wait_for(lambda: self.present(driver, '#publish-body [data-key="ytTitle"]'), what="form")
        self.click(driver, 'label.pick:has(input[data-pick="acc_facebook"])')
        wait_for(lambda: driver.execute_script(
            "return document.querySelector('input[data-pick=\"acc_facebook\"]').checked"), what="Facebook ticked")
        self.type_into(driver, '#publish-body [data-key="caption"]', "Le teaser du printemps", clear=True)
        self.click(driver, '#publish-body [data-act="send"]')

        # The service publishes from its storage; the sheet follows both posts to « Publiée le ».
        wait_for(lambda: "Publiée le" in self.text(driver, '[data-row="acc_youtube"]')
                 and "Publiée le" in self.text(driver, '[data-row="acc_facebook"]'), timeout=60, what="both published")
        self.assertIn("Voir la vidéo", self.text(driver, '[data-row="acc_youtube"]'))
        # The core opens no Facebook address: the row offers nothing that would do nothing.
        self.assertNotIn("Voir la vidéo", self.text(driver, '[data-row="acc_facebook"]'))
        opening = self.desktop.control("state")["data"]["publication"]["openings"][-1]
        self.assertEqual(opening["videoId"], "out_teaser")
        self.assertEqual(opening["videoType"], "clip")
        self.assertEqual(opening["accountIds"], ["acc_youtube", "acc_facebook"])
        self.assertEqual(opening["caption"], "Le teaser du printemps")
        self.shot("site_video_published")

        # TikTok from its row, to the app's inbox: the service sends it there, to be finished in the app.
        self.click(driver, '[data-row="acc_tiktok"] [data-act="draft"]')
        wait_for(lambda: "Envoyé dans votre app TikTok" in self.text(driver, '[data-row="acc_tiktok"]'), timeout=60,
                 what="sent to the inbox")
        self.assertIn("Ouvrir TikTok", self.text(driver, '[data-row="acc_tiktok"]'))
        inbox = self.desktop.control("state")["data"]["publication"]["openings"][-1]
        self.assertEqual((inbox["accountIds"], inbox["tiktok"]["mode"]), (["acc_tiktok"], "inbox"))
        self.click(driver, '.sheet-head [data-act="close"]')
        wait_for(lambda: not self.sheet_open(driver), what="sheet closed")

        # « Télécharger » on the card: the native dialog proposes the title; the file lands where chosen.
        folder = os.path.join(self.desktop.home, "Enregistrés")
        os.makedirs(folder)
        self.click(driver, card + " [data-site-save]")
        self.save_dialog()
        # Before the proposed name, the folder: the dialog takes a path typed in its name field.
        self.keys("Home")
        self.desktop.type_text(folder + "/")
        self.keys("Return")
        target = os.path.join(folder, "Teaser la collection arrive.mp4")
        wait_for(lambda: os.path.exists(target), timeout=30, what="the saved file")
        wait_for(lambda: self.text(driver, "#toast") == "Clip enregistré.", what="saved notice")
        self.assertEqual(os.path.getsize(target), 96 * 1024)
        self.assertEqual(os.listdir(folder), ["Teaser la collection arrive.mp4"])

        # Deleted from the card's menu once confirmed.
        self.click(driver, card + " [data-menu]")
        self.click(driver, card + " [data-site-delete]")
        wait_for(lambda: driver.execute_script("return document.getElementById('confirm-dialog').open"), what="confirmation")
        self.click(driver, "#confirm-ok")
        wait_for(lambda: not self.present(driver, card), what="card gone")
        videos = self.desktop.control("state")["data"]["workspace"]["videos"]
        self.assertNotIn("out_teaser", [v["id"] for v in videos])
        self.assertTrue(self.present(driver, '.clip-card[data-site-video="out_pub_soldes"]'))
