#include "ayuda.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QWidget>
#include <QtTest>

Ajustes ajustes_de_prueba() {
  Ajustes a;
  a.url_version_info = QStringLiteral("http://127.0.0.1:1/kelvo-app/version.json");
  a.url_itunes = QStringLiteral("http://127.0.0.1:1/search");
  a.clave_publicador.clear();
  a.autor = QStringLiteral("Autor de Prueba");
  a.web = QStringLiteral("http://127.0.0.1:1/web");
  return a;
}

DirectorioDeTrabajo::DirectorioDeTrabajo() : anterior_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
DirectorioDeTrabajo::~DirectorioDeTrabajo() { QDir::setCurrent(anterior_); }
QString DirectorioDeTrabajo::ruta(const QString &nombre) const {
  return nombre.isEmpty() ? dir_.path() : dir_.filePath(nombre);
}

ProgramasDePrueba::ProgramasDePrueba() : path_anterior_(qgetenv("PATH")) {
  qputenv("PATH", dir_.path().toUtf8() + ':' + path_anterior_);
}
ProgramasDePrueba::~ProgramasDePrueba() { qputenv("PATH", path_anterior_); }

void ProgramasDePrueba::guion(const QString &nombre, const QByteArray &cuerpo) {
  QFile f(dir_.filePath(nombre));
  f.open(QIODevice::WriteOnly);
  f.write("#!/bin/sh\n" + cuerpo + "\n");
  f.close();
  f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

void ProgramasDePrueba::abridor() {
  guion(QStringLiteral("xdg-open"),
        "printf '%s\\n' \"$@\" >> '" + dir_.filePath(QStringLiteral("abiertos.txt")).toUtf8() + "'");
}

QStringList ProgramasDePrueba::abiertos() const {
  QFile f(dir_.filePath(QStringLiteral("abiertos.txt")));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void ProgramasDePrueba::solo_estos(const QStringList &extra) {
  QStringList partes{dir_.path()};
  partes += extra;
  qputenv("PATH", partes.join(QLatin1Char(':')).toUtf8());
}

ServidorPrueba::ServidorPrueba() : srv_(std::make_unique<httplib::Server>()) {}

void ServidorPrueba::iniciar() {
  puerto_ = srv_->bind_to_any_port("127.0.0.1");
  hilo_ = std::thread([this] { srv_->listen_after_bind(); });
  while (!srv_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ServidorPrueba::~ServidorPrueba() {
  srv_->stop();
  if (hilo_.joinable()) hilo_.join();
}

QString ServidorPrueba::url(const QString &camino) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(puerto_).arg(camino);
}

QColor color_pintado(QWidget *w) {
  const QImage img = w->grab().toImage();
  return img.pixelColor(6, img.height() / 2);
}

QPushButton *boton_con_texto(QWidget *raiz, const QString &texto) {
  for (QPushButton *b : raiz->findChildren<QPushButton *>())
    if (b->text() == texto) return b;
  return nullptr;
}
