"""Headless Chromium against the web server: a login form that starts a
session, pages that read it through the cookie, a cookie kept under its path,
and an error that shows markup as text. Prints one line per failed check and
"ALL OK" when none failed. Usage: web_browser.py PORT"""
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

BASE = f"http://127.0.0.1:{sys.argv[1]}"
failures = []


def check(name, got, expected):
    if got != expected:
        failures.append(f"{name}: got {got!r}, expected {expected!r}")


options = webdriver.ChromeOptions()
for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                 "--no-first-run", "--disable-extensions"):
    options.add_argument(argument)
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
driver.set_page_load_timeout(30)
try:
    # The form posts to a page that starts a session, sets its cookie and redirects.
    driver.get(BASE + "/login.htmcc")
    driver.find_element(By.NAME, "user").send_keys("bob")
    driver.find_element(By.ID, "go").click()
    check("url after login", driver.current_url, BASE + "/home.htmcc")
    check("home", driver.find_element(By.ID, "who").text, "bob")
    cookies = {c["name"]: c for c in driver.get_cookies()}
    check("session cookie", sorted(cookies), ["sid"])
    sid = cookies.get("sid", {}).get("value", "")
    check("session name", len(sid) == 32 and all(c in "0123456789abcdef" for c in sid), True)
    check("session cookie path", cookies.get("sid", {}).get("path"), "/")

    # A second page reads the same session through the cookie.
    driver.get(BASE + "/other.htmcc")
    check("other page", driver.find_element(By.ID, "again").text, "bob " + sid)

    # A cookie with path /adm is kept under that path only.
    driver.get(BASE + "/adm/set.htmcc")
    adm = {c["name"]: c for c in driver.get_cookies()}
    check("adm cookie path", adm.get("admc", {}).get("path"), "/adm")
    driver.get(BASE + "/home.htmcc")
    check("adm cookie elsewhere", "admc" in {c["name"] for c in driver.get_cookies()}, False)

    # Markup in an error's detail is shown as text, never run.
    driver.get(BASE + "/error.htmcc?f=%3Cscript%3Edocument.title%3D%27pwned%27%3C%2Fscript%3E%25q")
    check("error heading", driver.find_element(By.TAG_NAME, "h1").text, "Internal Server Error")
    check("no script ran", driver.title, "")
    check("no script element", len(driver.find_elements(By.TAG_NAME, "script")), 0)
    check("markup as text", "<script>document.title='pwned'</script>" in driver.find_element(By.TAG_NAME, "body").text,
          True)
except Exception as error:  # the browser failing to get there is a failure too
    failures.append(f"browser: {error!r}")
finally:
    driver.quit()

for line in failures:
    print(line)
if not failures:
    print("ALL OK")
