/* Template and control ids of the two settings dialogs, shared by the
   resource script and the dialog procedures. Plain #defines so that the
   resource compiler reads them too. */
#ifndef VELUNE_RESOURCES_DIALOG_IDS_H
#define VELUNE_RESOURCES_DIALOG_IDS_H

/* Twincle dialog "光条" */
#define IDD_TWINCLE 101
#define IDC_TW_WHOLE_IMAGE 1016
#define IDC_TW_DRAW_COLOR_ONLY 1017
#define IDC_TW_RANGE 1018
#define IDC_TW_VALUE 1019
#define IDC_TW_PATTERN 1024

/* Flare dialog "透過光" */
#define IDD_FLARE 103
#define IDC_FL_WHOLE_IMAGE 1025
#define IDC_FL_DRAW_COLOR_ONLY 1026
#define IDC_FL_RANGE 1027
#define IDC_FL_VALUE 1028
#define IDC_FL_OK 1029
#define IDC_FL_CANCEL 1030

/* The two up-down controls, the same ids in both dialogs. */
#define IDC_SPIN_RANGE 1020
#define IDC_SPIN_VALUE 1021

#endif
