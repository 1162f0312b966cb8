"""The Windows installer under Wine, in a Wine prefix of its own and a network namespace of its
own (so the agent's default ports are free): a silent installation with a console and a key
leaves a configured agent that answers, an upgrade keeps the configuration, an uninstallation
takes program and service and leaves configuration and logs unless BORRAR_DATOS=1.

    msi.py MSI_V1 MSI_V2 WORK_DIR

Run by msi.sh inside `unshare -n`. What Wine cannot show (the service control manager's
recovery after a crash, the folder's access list, the service's session without a console, a
log that leaves the key out: Wine's msiexec ignores MsiHiddenProperties) is left to Windows.
"""
import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
from consola import ConsolaFalsa  # noqa: E402

WINE = "/usr/lib/wine/wine64"
CLAVE = "qvl_prueba_msi_5c1f"
CLAVE_SERVICIO = r"HKLM\SYSTEM\CurrentControlSet\Services\quelvia-agente"
DNI = "12345678Z"


def fallo(texto):
    sys.exit("FALLO: " + texto)


def windows(ruta):
    return "Z:" + os.path.abspath(ruta).replace("/", "\\")


def wine(*args, timeout=300):
    """Runs a Windows program to its end. Its output goes through files, not pipes: Wine's own
    processes that it may start (the service manager, the services) keep what they inherit open
    for good, and a pipe would never reach its end."""
    with tempfile.TemporaryFile() as salida, tempfile.TemporaryFile() as errores:
        r = subprocess.run([WINE] + list(args), stdout=salida, stderr=errores,
                           stdin=subprocess.DEVNULL, timeout=timeout)
        salida.seek(0)
        errores.seek(0)
        return (r.returncode, salida.read().decode("utf-8", "replace"),
                errores.read().decode("utf-8", "replace"))


def msiexec(*args, intentos=1):
    for intento in range(intentos):
        estado, salida, errores = wine("msiexec", *args)
        if estado == 0:
            return
        time.sleep(5)
    fallo("msiexec %s: estado %d\n%s%s" % (" ".join(args), estado, salida, errores))


def registro(clave, valor):
    """A registry value as `reg query` shows it, or None."""
    estado, salida, _ = wine("reg", "query", clave, "/v", valor)
    if estado != 0:
        return None
    for linea in salida.splitlines():
        partes = linea.split(None, 2)
        if len(partes) == 3 and partes[0] == valor:
            return partes[2].strip()
    return ""


def esperar(condicion, segundos, que):
    fin = time.time() + segundos
    while time.time() < fin:
        if condicion():
            return
        time.sleep(0.2)
    fallo("no llegó a pasar: " + que)


def puerto_abierto(puerto):
    try:
        socket.create_connection(("127.0.0.1", puerto), timeout=1).close()
        return True
    except OSError:
        return False


def pedir(metodo, ruta, cuerpo=None):
    c = http.client.HTTPConnection("127.0.0.1", 8788, timeout=30)
    try:
        c.request(metodo, ruta, body=cuerpo, headers={"Content-Type": "application/json"})
        r = c.getresponse()
        return r.status, r.read()
    finally:
        c.close()


def bloquea(cuerpo):
    """True once the gateway refuses `cuerpo` (status 403)."""
    try:
        return pedir("POST", "/v1/messages", cuerpo)[0] == 403
    except OSError:
        return False


def productos():
    """Installed products named Quelvia agente, as (key, version)."""
    raiz = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
    _, salida, _ = wine("reg", "query", raiz, "/s")
    hallados, clave = [], None
    for linea in salida.splitlines():
        if linea.startswith("HKEY_"):
            clave = linea.strip()
        partes = linea.split(None, 2)
        if len(partes) == 3 and partes[0] == "DisplayName" and partes[2].strip() == "Quelvia agente":
            hallados.append(clave)
    return hallados


def main():
    msi1, msi2, trabajo = sys.argv[1:4]
    c_unidad = os.path.join(os.environ["WINEPREFIX"], "drive_c")
    programa = os.path.join(c_unidad, "Program Files", "Quelvia", "quelvia-agente.exe")
    datos = os.path.join(c_unidad, "ProgramData", "Quelvia")
    conf = os.path.join(datos, "agente.json")
    registro_log = os.path.join(datos, "datos", "registro.jsonl")

    with ConsolaFalsa(politica={"modo": "bloquear"}) as consola:
        print("== instalar en silencio con CONSOLA y CLAVE")
        msiexec("/i", windows(msi1), "CONSOLA=" + consola.url, "CLAVE=" + CLAVE,
                "NOMBRE=equipo-msi", "/qn",
                # A fresh prefix is still starting its own services for a few seconds, and
                # Wine refuses to start another one meanwhile (the installation rolls back).
                intentos=3)
        if not os.path.isfile(programa):
            fallo("falta " + programa)
        with open(conf, encoding="utf-8") as f:
            guardada = json.load(f)
        esperado = {"url": consola.url, "clave": CLAVE, "nombreEquipo": "equipo-msi"}
        if guardada != esperado:
            fallo("agente.json: %r" % guardada)
        # configurar tested the key against the console while installing.
        if not any(p["ruta"].startswith("/api/ingesta/config") and
                   p["cabeceras"].get("Authorization") == "Bearer " + CLAVE
                   for p in consola.peticiones()):
            fallo("configurar no comprobó la clave con la consola")
        entorno = registro(CLAVE_SERVICIO, "Environment") or ""
        for var in ("QVL_AGENTE_CONF=C:\\ProgramData\\Quelvia\\agente.json",
                    "QVL_DIR=C:\\ProgramData\\Quelvia\\datos"):
            if var not in entorno:
                fallo("entorno del servicio sin %s: %r" % (var, entorno))
        if registro(CLAVE_SERVICIO, "ImagePath") is None or CLAVE in registro(CLAVE_SERVICIO, "ImagePath"):
            fallo("servicio mal registrado")

        print("== el servicio arrancado por la instalación responde y se para")
        esperar(lambda: puerto_abierto(8788), 60, "la pasarela escucha en 8788")
        if pedir("GET", "/qvl/salud")[0] != 200:
            fallo("/qvl/salud no responde 200")
        if "RUNNING" not in wine("sc", "query", "quelvia-agente")[1]:
            fallo("el servicio no dice que está en marcha")
        wine("sc", "stop", "quelvia-agente")
        esperar(lambda: not puerto_abierto(8788), 60, "el servicio se para con sc stop")
        esperar(lambda: "STOPPED" in wine("sc", "query", "quelvia-agente")[1], 30,
                "el servicio dice que está parado")

        print("== el agente instalado, con el entorno del servicio, lee la configuración")
        # Wine starts services without the Environment value that Windows hands them, so the
        # installed program is started here with exactly that environment.
        env = dict(os.environ)
        for var in entorno.split("\\0"):
            if "=" in var:
                k, v = var.split("=", 1)
                env[k] = v
        agente = subprocess.Popen([WINE, "C:\\Program Files\\Quelvia\\quelvia-agente.exe"], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            esperar(lambda: puerto_abierto(8788), 60, "la pasarela escucha en 8788")
            # The console's policy (mode bloquear) reached it through the installed configuration.
            cuerpo = json.dumps({"model": "m", "messages": [{"role": "user", "content": "DNI " + DNI}]})
            esperar(lambda: bloquea(cuerpo.encode()), 60,
                    "la política de la consola bloquea")
            esperar(lambda: os.path.exists(registro_log) and "bloqueado" in open(registro_log).read(),
                    30, "línea en C:\\ProgramData\\Quelvia\\datos\\registro.jsonl")
        finally:
            agente.kill()
            agente.wait()
        esperar(lambda: not puerto_abierto(8788), 30, "el agente suelta el puerto")

        def conf_como_esperado(motivo):
            with open(conf, encoding="utf-8") as f:
                leido = json.load(f)
            if leido != esperado:
                fallo("%s: %r" % (motivo, leido))

        print("== actualizar sin propiedades")
        msiexec("/i", windows(msi2), "/qn")
        conf_como_esperado("la actualización cambió agente.json")
        if len(productos()) != 1:
            fallo("productos instalados tras actualizar: %r" % productos())
        esperar(lambda: puerto_abierto(8788), 60, "el servicio vuelve a escuchar tras actualizar")

        print("== cambiar la clave volviendo a ejecutar el MSI instalado")
        msiexec("/i", windows(msi2), "CONSOLA=" + consola.url, "CLAVE=" + CLAVE + "_2", "/qn")
        esperado["clave"] = CLAVE + "_2"
        del esperado["nombreEquipo"]
        conf_como_esperado("agente.json tras volver a configurar")

        print("== desinstalar (quedan configuración y registros)")
        msiexec("/x", windows(msi2), "/qn")
        if os.path.exists(programa):
            fallo("sigue tras desinstalar: " + programa)
        if not (os.path.exists(conf) and os.path.exists(registro_log)):
            fallo("la desinstalación borró la configuración o los registros")
        if registro(CLAVE_SERVICIO, "ImagePath") is not None:
            fallo("el servicio sigue registrado")
        if productos():
            fallo("el producto sigue registrado")
        esperar(lambda: not puerto_abierto(8788), 60, "el servicio se para")

        print("== reinstalar sin propiedades y desinstalar con BORRAR_DATOS=1")
        msiexec("/i", windows(msi2), "/qn")
        conf_como_esperado("la reinstalación no conservó agente.json")
        msiexec("/x", windows(msi2), "BORRAR_DATOS=1", "/qn")
        if os.path.exists(datos) or os.path.exists(programa):
            fallo("BORRAR_DATOS=1 dejó " + datos)
    print("msi: todo bien")


if __name__ == "__main__":
    main()
