object Form1: TForm1
  Caption = 'It''s ' + #21516 + '步'
  Font.Style = [fsBold, fsItalic]
  object Panel: TButton
    Left = -282
    Tag = 4294967296
    Visible = False
    OnClick = Button1Click
  end
  object DataSource1: TDataSource
    DataSet = ADODataSet1
  end
  object ADODataSet1: TADODataSet
    Parameters = <>
  end
end
