// The About box.
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/MTD.h"
#include "utils/utils.h"

void TForm2::About_PBClick() {
  QDialog box(this);
  box.setObjectName("TAboutBox");
  box.setWindowTitle("About");
  box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  auto *v = new QVBoxLayout(&box);
  auto *project = new QLabel("Making Tax Digital - VAT", &box);
  project->setObjectName("project");
  auto *product = new QLabel("Version : " + Version, &box);
  product->setObjectName("ProductName");
  auto *date = new QLabel("Date : 29/03/2020", &box);
  date->setObjectName("Date");
  auto *text = new QPlainTextEdit(&box);
  text->setReadOnly(true);
  text->setPlainText(QString::fromUtf8("Vaduz IRU RAR Arozeviz Avaruziz, uses API’s to;\n"
                                       "Retrieve VAT obligations\nSubmit VAT return for period\n"
                                       "Retrieve a submitted VAT return\nRetrieve VAT liabilities\nRetrieve VAT payments\n\n"
                                       "Version History\n29/03/2020 V3.17\n27/12/2018 V1.0\n\n"
                                       "This program is provided as is, without warranty of any kind.\n"));
  auto *close = new QPushButton("Close", &box);
  close->setObjectName("BitBtn1");
  close->setToolTip("Close About Box");
  QObject::connect(close, &QPushButton::clicked, &box, &QDialog::accept);
  for (QWidget *w : {static_cast<QWidget *>(project), static_cast<QWidget *>(product), static_cast<QWidget *>(date),
                     static_cast<QWidget *>(text), static_cast<QWidget *>(close)})
    v->addWidget(w);
  box.setFixedSize(420, 360);
  prompter().exec(box);
}
